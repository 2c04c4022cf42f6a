// The checks between the stages of a program before its varyings are placed: names, explicit locations, types and
// qualifiers of each producer and consumer pair, and the sizes of the per-vertex input arrays. Errors go to the info
// log; the caller looks at the link status.
#pragma once

#include "compiler/types/shader_enums.h"

namespace brelind {

struct context_constants;
struct linked_shader;
struct shader_program;

void link_validate_stage_interface(const context_constants& constants, shader_program& program,
                                   const linked_shader& producer, const linked_shader& consumer);

// The inputs of the first stage and the outputs of the last, which no other stage checks.
void link_validate_outer_explicit_locations(const context_constants& constants, shader_program& program,
                                            gl_shader_stage first, gl_shader_stage last);

// Sizes the per-vertex inputs of the tessellation-evaluation and geometry stages.
void link_resize_tess_eval_inputs(const context_constants& constants, shader_program& program);
void link_resize_geometry_inputs(shader_program& program);

}  // namespace brelind
