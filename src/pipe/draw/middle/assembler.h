// Without a geometry shader, gives every primitive vertices of its own: to drop adjacent vertices, to let each
// primitive choose a viewport, or to store the primitive id for a fragment shader that reads it.
#pragma once

#include "pipe/draw/context.h"
#include "pipe/draw/vertex_store.h"

namespace brelind {

class draw_prim_assembler {
 public:
  explicit draw_prim_assembler(draw_module_state& draw) : draw_(draw) {}

  static bool is_required(const draw_module_state& draw, vorl_prim prim);

  // False for a polygon, which is one primitive already and gets its id in place.
  bool run(const draw_vertex_info& vertices, const draw_prim_info& prims);

  const draw_vertex_info& vertices() const { return vertices_; }
  draw_prim_info prims() const {
    return {.prim = prim_, .count = vertices_.count, .primitive_lengths = {&vertices_.count, 1}};
  }

 private:
  draw_module_state& draw_;
  draw_vertex_store vertices_;
  vorl_prim prim_ = VORL_PRIM_POINTS;
};

// Writes the id into `count` vertices from `first` on, if the fragment shader reads it.
void draw_store_primitive_id(const draw_module_state& draw, const draw_vertex_info& vertices, unsigned first,
                             unsigned count, uint32_t id);

}  // namespace brelind
