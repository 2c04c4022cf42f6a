// Lays variables out in their mode's storage, and tells what alignment access through a deref can rely on.
#pragma once

#include <optional>

#include "compiler/nir/core/shader.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {

// Each variable's driver location becomes its byte offset, and the shader's size of that storage grows.
bool nir_lower_vars_to_explicit_types(nir_shader* shader, nir_variable_mode modes,
                                      glsl_type_size_align_func size_align);

// The address is `offset` past a multiple of `mul`.
struct nir_alignment {
  unsigned mul = 0;
  unsigned offset = 0;
};
std::optional<nir_alignment> nir_deref_explicit_alignment(const nir_deref_instr* deref, bool default_to_type_align);

}  // namespace brelind
