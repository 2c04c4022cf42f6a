// The built-in stages, and what they share: vertices to work on, and the interpolation of each output.
#pragma once

#include <cstring>

#include "pipe/draw/module_state.h"

namespace brelind {

draw_stage_ptr draw_user_cull_stage_create(draw_module_state& draw);
draw_stage_ptr draw_clipper_stage_create(draw_module_state& draw);
draw_stage_ptr draw_cull_stage_create(draw_module_state& draw);
draw_stage_ptr draw_twoside_stage_create(draw_module_state& draw);
draw_stage_ptr draw_offset_stage_create(draw_module_state& draw);
draw_stage_ptr draw_flatshade_stage_create(draw_module_state& draw);
draw_stage_ptr draw_unfilled_stage_create(draw_module_state& draw);
draw_stage_ptr draw_stipple_stage_create(draw_module_state& draw);
draw_stage_ptr draw_wide_point_stage_create(draw_module_state& draw);
draw_stage_ptr draw_wide_line_stage_create(draw_module_state& draw);

inline constexpr unsigned DRAW_MAX_VERTEX_SLOTS = PIPE_MAX_SHADER_OUTPUTS + DRAW_MAX_EXTRA_OUTPUTS;
static_assert(DRAW_MAX_EXTRA_OUTPUTS * sizeof(draw_vec4) <= DRAW_VERTEX_SLACK,
              "a stage copies extra outputs that were added after the vertices had been made");

// Room for any vertex. A stage overwrites its own with each primitive.
class draw_temp_vertex {
 public:
  draw_vertex_header* get() { return reinterpret_cast<draw_vertex_header*>(bytes_); }

  draw_vertex_header* copy_of(const draw_module_state& draw, const draw_vertex_header* source) {
    std::memcpy(bytes_, source, draw.vertex_size_of(*draw.last_shader));
    get()->vertex_id = DRAW_UNDEFINED_VERTEX_ID;
    return get();
  }

 private:
  alignas(draw_vertex_header) std::byte bytes_[draw_vertex_size(DRAW_MAX_VERTEX_SLOTS)];
};

inline draw_vec4 draw_lerp(float t, const draw_vec4& a, const draw_vec4& b) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]), a[3] + t * (b[3] - a[3])};
}

// Twice the signed area of the triangle in the window; negative when counter-clockwise.
inline float draw_determinant(const draw_vec4& a, const draw_vec4& b, const draw_vec4& c) {
  return (a[0] - c[0]) * (b[1] - c[1]) - (a[1] - c[1]) * (b[0] - c[0]);
}

// A degenerate triangle faces away.
inline bool draw_is_front_facing(const pipe_rasterizer_state& rasterizer, float determinant) {
  return determinant != 0 && (determinant < 0) == rasterizer.front_ccw;
}

class draw_slot_list {
 public:
  void clear() { count_ = 0; }
  void add(unsigned slot) { slots_[count_++] = slot; }
  bool empty() const { return count_ == 0; }
  const uint8_t* begin() const { return slots_; }
  const uint8_t* end() const { return slots_ + count_; }

  void copy(draw_vertex_header& to, const draw_vertex_header& from) const {
    for (unsigned slot : *this) to[slot] = from[slot];
  }
  void lerp(draw_vertex_header& to, float t, const draw_vertex_header& a, const draw_vertex_header& b) const {
    for (unsigned slot : *this) to[slot] = draw_lerp(t, a[slot], b[slot]);
  }

 private:
  uint8_t slots_[DRAW_MAX_VERTEX_SLOTS];
  unsigned count_ = 0;
};

// Every output but the position, by how the bound fragment shader and the rasterizer state have it interpolated.
struct draw_attribute_classes {
  void classify(const draw_module_state& draw);
  // Sets in `to` the position and the outputs that are not flat to those of the point `t` of the way from `a` to `b`
  // on the screen: the position, which holds 1 / w, and linear outputs in step with t, perspective ones through 1 / w.
  void interpolate(draw_vertex_header& to, float t, const draw_vertex_header& a, const draw_vertex_header& b,
                   int position) const;

  draw_slot_list flat, linear, perspective;
};

}  // namespace brelind
