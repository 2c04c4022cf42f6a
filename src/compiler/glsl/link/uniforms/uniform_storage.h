// The uniform storage of a linked program: one uniform_storage entry per uniform of basic type, named as the GL API
// enumerates them, with block offsets, per-stage opaque indices, parameters, locations, data slots and initial values.
#pragma once

namespace brelind {

struct context_constants;
struct shader_program;

// Runs after link_nir_uniform_blocks. With `fill_parameters` each stage's parameter list gets the uniforms of the
// default block. Limit errors go to the info log and the result stays true; false only when memory ran out.
bool link_nir_uniforms(const context_constants& constants, shader_program& program, bool fill_parameters);

}  // namespace brelind
