// The shader operations of pipe_context for a stage that is known only at run time, for callers that keep the shaders
// of every stage in one table of shader_handle. Each calls the operation of that stage, with the handle as that
// stage's.
#pragma once

#include "pipe/interface/context.h"

namespace brelind {

// Whether the context has the stage's operations; the stages are those up to VORL_SHADER_MESH.
bool pipe_has_shader_stage(const pipe_context& pipe, gl_shader_stage stage);
// Any stage but compute, whose template differs.
shader_handle pipe_create_shader(pipe_context& pipe, gl_shader_stage stage, pipe_shader_state state);
void pipe_bind_shader(pipe_context& pipe, gl_shader_stage stage, shader_handle shader);
void pipe_delete_shader(pipe_context& pipe, gl_shader_stage stage, shader_handle shader);

}  // namespace brelind
