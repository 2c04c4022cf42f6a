// Looking up and binding vertex array objects. The records are in gl/records/draw/vertex_array_object.h and
// array_state.h.
#pragma once

#include "gl/records/draw/array_state.h"
#include "gl/records/draw/vertex_array_object.h"

namespace brelind {

// The unchecked form of glBindVertexArray.
void bind_vertex_array(gl_context& ctx, gl_vertex_array_object& vao);

// Also finds objects that have never been bound. Name 0 is the default object in the compatibility profile only.
gl_vertex_array_object* lookup_vao(gl_context& ctx, GLuint name);

// Null after recording an error. `ext_dsa` selects the rules of GL_EXT_direct_state_access.
gl_vertex_array_object* lookup_vao_err(gl_context& ctx, GLuint name, bool ext_dsa, const char* caller);

}  // namespace brelind
