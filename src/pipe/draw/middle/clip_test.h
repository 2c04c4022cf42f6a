// After the last shader, each vertex gets its header, with the planes that it lies outside of, and its window position.
// Generated vertex functions do the same themselves.
#pragma once

#include "pipe/draw/context.h"
#include "pipe/draw/vertex.h"

namespace brelind {

inline float draw_dot(const draw_vec4& a, const draw_vec4& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

inline draw_vec4 draw_window_position(const draw_vec4& clip, const pipe_viewport_state& viewport) {
  const float inverse_w = 1.0f / clip[3];
  const auto axis = [&](unsigned i) { return clip[i] * inverse_w * viewport.scale[i] + viewport.translate[i]; };
  return {axis(0), axis(1), axis(2), inverse_w};
}

class draw_clip_test {
 public:
  explicit draw_clip_test(draw_module_state& draw) : draw_(draw) {}

  // Also sets the draw context's planes of the view volume, for the clipper.
  void prepare(bool guard_band);
  // Whether a vertex lies outside a plane or starts a hidden edge.
  bool run(const draw_vertex_info& vertices, const draw_prim_info& prims) const;

 private:
  using routine = bool(const draw_module_state&, unsigned options, const pipe_viewport_state&, draw_vertex_info);

  draw_module_state& draw_;
  unsigned options_ = 0;
  routine* routine_ = nullptr;
};

}  // namespace brelind
