// The application thread's copies of the matrix mode and the depth of each matrix stack, which glGetIntegerv answers
// from and which glPushMatrix's replay needs to know that dropping a push and its pop loses no error.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct glthread_state;

// Indices into glthread_state::matrix_stack_depth.
inline constexpr unsigned glthread_modelview_stack = 0, glthread_projection_stack = 1, glthread_program_stacks = 2,
                          glthread_texture_stacks = 10, glthread_no_stack = 42;

// The stack that `mode` selects, with the active texture unit for GL_TEXTURE; glthread_no_stack for any other mode.
unsigned glthread_matrix_index(const glthread_state& gt, GLenum mode);
// The pushes that the stack takes above its base matrix; 0 for glthread_no_stack.
int glthread_matrix_push_limit(const gl_context& ctx, unsigned index);

// Follows glActiveTexture(texture) as the executing side takes it: a unit out of range changes nothing, and the
// texture matrix stack follows the unit in the mode GL_TEXTURE.
void glthread_track_active_texture(gl_context& ctx, GLenum texture);

// A push and a pop of stack `index` as the executing side takes them: an overflow or underflow, and glthread_no_stack,
// change nothing.
void glthread_push_matrix_stack(gl_context& ctx, unsigned index);
void glthread_pop_matrix_stack(gl_context& ctx, unsigned index);

// glMatrixPushEXT and glMatrixPopEXT: recorded on a stack that the copies are sure of, outside display lists, and
// executed directly (true) otherwise.
bool glthread_matrix_call_directly(gl_context& ctx, GLenum mode);
void glthread_track_matrix_push(gl_context& ctx, GLenum mode);
void glthread_track_matrix_pop(gl_context& ctx, GLenum mode);

// The copies as the executing side holds them; the worker must be idle.
void glthread_reload_matrix_state(gl_context& ctx);

}  // namespace brelind
