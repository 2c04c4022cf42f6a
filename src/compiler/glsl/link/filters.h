// The small rules that the linker hands to NIR passes: which dead variables may go, how shared memory is laid out,
// and when two constant initialisers are the same.
#pragma once

#include "compiler/types/glsl_type_layout.h"

namespace brelind {

struct nir_constant;
struct nir_shader;
struct nir_variable;

// In a separable stage the generic varyings stay, as another program may read or write them.
bool link_removable_varying_filter(const nir_variable& var, bool separate_shader);
// Removes the inputs and outputs that nothing uses, by that rule.
void link_remove_dead_varyings(nir_shader* shader);

// Members of shared, std140 and std430 blocks, subroutine uniforms and initialised uniforms stay active.
bool link_removable_uniform_filter(const nir_variable& var);

// Vectors take their size and alignment, three components that of four.
glsl_size_align shared_memory_type_layout(const glsl_type* type);

bool link_constant_initializers_equal(const nir_constant* a, const nir_constant* b);

}  // namespace brelind
