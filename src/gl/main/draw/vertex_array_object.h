// Vertex array objects: where each vertex attribute is fetched from.
// Masks have bit n for gl_vert_attrib n.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

struct gl_vertex_array_object {
  GLuint name = 0;
  uint32_t enabled = 0;
  uint32_t enabled_with_map_mode = 0;  // with the aliasing of the position and generic attribute 0 applied
};

// Null after recording an error. `ext_dsa` selects the rules of GL_EXT_direct_state_access.
gl_vertex_array_object* lookup_vao_err(gl_context& ctx, GLuint name, bool ext_dsa, const char* caller);

void vao_enable_arrays(gl_context& ctx, gl_vertex_array_object& vao, uint32_t attribs);
void vao_disable_arrays(gl_context& ctx, gl_vertex_array_object& vao, uint32_t attribs);

}  // namespace brelind
