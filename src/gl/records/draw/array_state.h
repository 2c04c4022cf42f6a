// The context's vertex array state: its vertex array objects, the one that draws read,
// edge flags and primitive restart.
#pragma once

#include <array>

#include "gl/records/draw/vertex_array_object.h"
#include "gl/records/objects/name_table.h"

namespace brelind {

struct array_state {
  ref<gl_vertex_array_object> current_vao;
  gl_vertex_array_object* draw_vao = nullptr;  // current_vao, except within a draw_vao_override
  ref<gl_vertex_array_object> default_vao;
  ref<gl_buffer_object> array_buffer;
  unsigned client_active_texture = 0;
  GLint lock_first = 0;
  GLsizei lock_count = 0;

  bool new_vertex_elements = false;  // cleared by the state tracker, like DIRTY_VERTEX_ARRAYS
  // Kept by update_edgeflag_state.
  bool per_vertex_edge_flags = false;
  bool polygon_mode_always_culls = false;  // every edge is hidden, and polygons are not filled

  bool primitive_restart = false, primitive_restart_fixed_index = false;
  GLuint restart_index = 0;
  // Derived by update_primitive_restart_state, and indexed by the logarithm of the index size.
  std::array<bool, 3> restart_applies{};
  std::array<uint32_t, 3> restart_value{};

  owning_name_table<gl_vertex_array_object, ref<gl_vertex_array_object>> vao_names;
};

// Makes draws read `vao`, which the caller keeps alive.
void set_draw_vao(gl_context& ctx, gl_vertex_array_object& vao);

// Tells the fixed-function vertex shader which attributes vary from vertex to vertex.
void set_draw_vertex_inputs(gl_context& ctx, uint32_t attribs);

// After a change of the polygon modes, the current edge flag or the edge flag array of the draw object.
void update_edgeflag_state(gl_context& ctx);
void update_edgeflag_state_explicit(gl_context& ctx, bool per_vertex);

// While it lives, draws read another object, which the caller keeps alive, and see only the inputs in `input_filter`.
class draw_vao_override {
 public:
  draw_vao_override(gl_context& ctx, gl_vertex_array_object& vao, uint32_t input_filter);
  draw_vao_override(const draw_vao_override&) = delete;
  ~draw_vao_override();

 private:
  gl_context& ctx_;
  gl_vertex_array_object* old_vao_;
  uint32_t old_filter_;
};

}  // namespace brelind
