// The capabilities that stand for the conventional vertex arrays.
// Both glEnableClientState and glEnable accept them.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_vertex_array_object;

// The attribute bit of an array capability such as GL_COLOR_ARRAY; 0 for any other.
uint32_t client_array_bit(const gl_context& ctx, GLenum cap);

void set_client_state(gl_context& ctx, gl_vertex_array_object& vao, GLenum cap, bool value);

}  // namespace brelind
