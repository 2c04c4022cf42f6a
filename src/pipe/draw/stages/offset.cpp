// Polygon offset (OpenGL 4.5, section 14.6.5), applied before triangles become lines or points. The moved depths are
// left unclamped: the rasteriser clamps each fragment's depth, and clamping a vertex would bend the plane between.
#include <algorithm>
#include <cmath>
#include <limits>

#include "pipe/draw/stages/stages.h"

namespace brelind {
namespace {

// The distance from `depth` to the next float; 0 where that would be a denormal.
float float_step(float depth) {
  constexpr int mantissa_bits = std::numeric_limits<float>::digits - 1;
  const int exponent = std::bit_cast<uint32_t>(std::abs(depth)) >> mantissa_bits;
  return std::bit_cast<float>(std::max(exponent - mantissa_bits, 0) << mantissa_bits);
}

class offset_stage final : public draw_pipeline_stage {
 public:
  using draw_pipeline_stage::draw_pipeline_stage;

  void tri(const draw_stage_prim& prim) override {
    if (!is_enabled(prim.determinant)) return next->tri(prim);
    const int slot = draw.last_shader->slots.position;
    const float offset = depth_offset((*prim.v[0])[slot], (*prim.v[1])[slot], (*prim.v[2])[slot], prim.determinant);
    draw_stage_prim moved = prim;
    for (unsigned i = 0; i < 3; ++i) {
      moved.v[i] = temps_[i].copy_of(draw, prim.v[i]);
      (*moved.v[i])[slot][2] += offset;
    }
    next->tri(moved);
  }

 private:
  bool is_enabled(float determinant) const {
    const pipe_rasterizer_state& rast = *draw.rasterizer;
    switch ((determinant < 0) == rast.front_ccw ? rast.fill_front : rast.fill_back) {
      case PIPE_POLYGON_MODE_LINE: return rast.offset_line;
      case PIPE_POLYGON_MODE_POINT: return rast.offset_point;
      default: return rast.offset_tri;
    }
  }

  float depth_offset(const draw_vec4& a, const draw_vec4& b, const draw_vec4& c, float determinant) const {
    const pipe_rasterizer_state& rast = *draw.rasterizer;
    const float ex = a[0] - c[0], ey = a[1] - c[1], ez = a[2] - c[2];
    const float fx = b[0] - c[0], fy = b[1] - c[1], fz = b[2] - c[2];
    // The outline of a triangle without area is still drawn.
    const float slope =
        determinant ? std::max(std::abs(ey * fz - ez * fy), std::abs(ez * fx - ex * fz)) / std::abs(determinant) : 0;
    const float step = draw.floating_point_depth
                           ? float_step(std::max({std::abs(a[2]), std::abs(b[2]), std::abs(c[2])}))
                           : float(draw.mrd * 2);
    const float offset = slope * rast.offset_scale + rast.offset_units * step;
    if (rast.offset_clamp == 0) return offset;
    return rast.offset_clamp < 0 ? std::max(offset, rast.offset_clamp) : std::min(offset, rast.offset_clamp);
  }

  draw_temp_vertex temps_[3];
};

}  // namespace

draw_stage_ptr draw_offset_stage_create(draw_module_state& draw) { return std::make_unique<offset_stage>(draw); }

}  // namespace brelind
