// Turns the three vertices of a triangle into the plane equations of the fragment shader's inputs.
// The work is a few vector operations an input, so it is steered by a table: compiling it would cost more than it
// saves.
#pragma once

#include "drivers/lanepipe/codegen/fragment_shader.h"
#include "drivers/lanepipe/codegen/jit_records.h"
#include "pipe/interface/state.h"

namespace brelind {

// The attributes of a vertex that hold the primary and the secondary colour, or -1.
struct lp_color_slots {
  std::array<int8_t, 2> front = {-1, -1}, back = {-1, -1};
};

// Cheap to make: replace it whenever one of its arguments changes.
class lp_setup_variant {
 public:
  lp_setup_variant() = default;
  // `depth_format` is none without a depth buffer.
  lp_setup_variant(const lp_fs_shader_state& shader, const pipe_rasterizer_state& rasterizer,
                   const lp_color_slots& colors, pipe_format depth_format);

  // Attribute 0 of a vertex is (x, y, z, 1 / w). Each array of coefficients has room for num_inputs() + 1 entries.
  void compute(const lp_vec4* v0, const lp_vec4* v1, const lp_vec4* v2, bool front_facing, lp_vec4* a0, lp_vec4* dadx,
               lp_vec4* dady) const;

  // For the setup of points and lines. No input is left as lp_interp::color.
  std::span<const lp_shader_input> inputs() const { return {inputs_.data(), num_inputs_}; }
  unsigned num_inputs() const { return num_inputs_; }

 private:
  float depth_offset(float max_slope, float max_depth) const;

  unsigned num_inputs_ = 0;
  std::array<lp_shader_input, PIPE_MAX_SHADER_INPUTS> inputs_;
  std::array<uint8_t, PIPE_MAX_SHADER_INPUTS> back_src_index_ = {};
  float pixel_offset_ = 0;
  float offset_units_ = 0, offset_scale_ = 0, offset_clamp_ = 0;
  bool floating_point_depth_ = false;
  bool flatshade_first_ = false;
};

}  // namespace brelind
