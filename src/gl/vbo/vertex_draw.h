// Drawing the vertices of immediate mode and of display lists,
// which bring their own vertex array objects.
#pragma once

#include <span>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/draw/array_state.h"
#include "gl/records/textures/texture_state.h"
#include "gl/vbo/primitive.h"
#include "gl/vbo/vertex_layout.h"
#include "pipe/interface/draw.h"

namespace brelind {

// While it lives, draws read `vao`, and the derived state is up to date. It holds the share group's buffer store and
// texture locks, as every draw command does from its validation to its submission: another context may otherwise
// replace a buffer's store or a texture's images under the draw.
class stored_vertex_scope {
 public:
  stored_vertex_scope(gl_context& ctx, gl_vertex_array_object& vao, vertex_consumer consumer);

  // Neighbours of one mode go to the driver together. With indices in `info`, the primitives count those.
  void draw(pipe_draw_info info, std::span<const stored_primitive> primitives) const;

 private:
  gl_context& ctx_;
  buffer_store_lock stores_;
  texture_read_lock images_;
  draw_vao_override override_;
};

}  // namespace brelind
