// The NIR passes that belong to the state tracker.
#pragma once

#include "compiler/nir/core/shader.h"
#include "compiler/program/gl_program.h"

namespace brelind {

// The uniform that is fed by this state, made and named after it if there is none.
nir_variable* st_nir_state_variable(nir_shader* shader, const state_tokens& tokens,
                                    const glsl_type* type = glsl_vec4_type);

// Turns each load of a "gl_" uniform, be it a structure, array or matrix, into a load of one vec4 of state.
bool st_nir_lower_builtin_uniforms(nir_shader* shader);

// These two work on lowered inputs and outputs. The state that they read becomes parameters at finalisation.
bool st_nir_lower_fog(nir_shader* shader, program_fog_mode mode);
bool st_nir_lower_position_invariant(nir_shader* shader, bool use_dot_products);

// Gives the further planes of YUV textures samplers of their own, lowest free one first. All three are masks.
bool st_nir_lower_tex_planes(nir_shader* shader, uint32_t free_samplers, uint32_t two_planes, uint32_t three_planes);

}  // namespace brelind
