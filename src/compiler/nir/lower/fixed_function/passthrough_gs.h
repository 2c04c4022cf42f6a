// A geometry shader that the application did not write: it passes the previous stage's outputs on, and can draw
// the primitive's outline, honour edge flags and give flat varyings the provoking vertex's value.
#pragma once

#include "compiler/nir/core/enums.h"
#include "compiler/types/primitive.h"

namespace brelind {

struct glsl_type;
struct nir_shader;
struct nir_shader_compiler_options;
struct nir_variable;

// `primitive` reaches the geometry stage (not patches); `drawn` is what is finally rasterised. With
// `force_line_strip` the outline is drawn; with `emulate_edgeflags` vertices whose edge flag is off are dropped
// or end the strip. The caller owns the result, a root of the tree allocator.
nir_shader* nir_create_passthrough_gs(const nir_shader_compiler_options* options, const nir_shader* previous,
                                      vorl_prim primitive, vorl_prim drawn, bool emulate_edgeflags,
                                      bool force_line_strip, bool passthrough_prim_id);

// A copy of a variable of the previous stage for a generated shader, named "<prefix>_<name>" (or the driver
// location when it has none), of `mode` and `type`, added to `shader`.
nir_variable* nir_clone_passthrough_variable(nir_shader* shader, const nir_variable& var, nir_variable_mode mode,
                                             const char* prefix, const glsl_type* type);

}  // namespace brelind
