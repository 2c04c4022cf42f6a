// The context's vertex array state: the bound objects
// and primitive restart.
#pragma once

#include <array>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_vertex_array_object;

struct array_state {
  gl_vertex_array_object* current_vao = nullptr;
  gl_vertex_array_object* draw_vao = nullptr;  // current_vao, except while immediate mode or a display list draws
  unsigned client_active_texture = 0;
  bool new_vertex_elements = false;

  bool primitive_restart = false, primitive_restart_fixed_index = false;
  GLuint restart_index = 0;
  // Derived by update_primitive_restart_state, and indexed by the logarithm of the index size.
  std::array<bool, 3> restart_applies{};
  std::array<uint32_t, 3> restart_value{};
};

// Tells the fixed-function vertex shader which attributes vary from vertex to vertex.
void set_draw_vertex_inputs(gl_context& ctx, uint32_t attribs);

}  // namespace brelind
