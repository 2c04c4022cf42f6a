#include "drivers/lanepipe/codegen/setup_variant.h"

#include <cmath>

#include "pipe/brelvm/arith/float_bits.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

using float4 [[gnu::vector_size(16)]] = float;

float4 load(const lp_vec4& attribute) { return std::bit_cast<float4>(attribute); }

struct plane {
  float4 a0, dadx, dady;
};

// The gradients of any attribute follow from the triangle's edges, scaled by its area.
class plane_solver {
 public:
  plane_solver(const lp_vec4& p0, const lp_vec4& p1, const lp_vec4& p2, float pixel_offset)
      : x0_(p0[0] - pixel_offset), y0_(p0[1] - pixel_offset) {
    const float4 edge01 = load(p0) - load(p1), edge20 = load(p2) - load(p0);
    const float one_over_area = 1 / (edge01[0] * edge20[1] - edge01[1] * edge20[0]);
    edge01_ = edge01 * one_over_area;
    edge20_ = edge20 * one_over_area;
  }

  plane through(float4 a0, float4 a1, float4 a2) const {
    const float4 da01 = a0 - a1, da20 = a2 - a0;
    const float4 dadx = da01 * edge20_[1] - da20 * edge01_[1], dady = da20 * edge01_[0] - da01 * edge20_[0];
    return {a0 - (dadx * x0_ + dady * y0_), dadx, dady};
  }

 private:
  float x0_, y0_;
  float4 edge01_, edge20_;
};

// The spacing of the floats around `value`.
float unit_in_last_place(float value) {
  using namespace float_bits;
  const int32_t exponent = std::bit_cast<uint32_t>(value) & exponent_mask;
  return std::bit_cast<float>(std::max(exponent - int32_t(mantissa_size << mantissa_size), 0));
}

}  // namespace

lp_setup_variant::lp_setup_variant(const lp_fs_shader_state& shader, const pipe_rasterizer_state& rasterizer,
                                   const lp_color_slots& colors, pipe_format depth_format)
    : num_inputs_(shader.inputs.size()),
      pixel_offset_(rasterizer.half_pixel_center && !rasterizer.multisample ? 0.5f : 0),
      flatshade_first_(rasterizer.flatshade_first) {
  for (unsigned i = 0; i < num_inputs_; ++i) {
    inputs_[i] = shader.inputs[i];
    inputs_[i].interp = inputs_[i].resolved(rasterizer.flatshade);
    back_src_index_[i] = inputs_[i].src_index;
    for (unsigned color = 0; color < colors.front.size(); ++color)
      if (rasterizer.light_twoside && inputs_[i].src_index == colors.front[color] && colors.back[color] >= 0)
        back_src_index_[i] = colors.back[color];
  }

  if (!rasterizer.offset_tri) return;
  const format_description& depth = pixel_format_description(depth_format);
  floating_point_depth_ = depth.has_depth() && depth.channel[depth.swizzle[0]].type == FORMAT_TYPE_FLOAT;
  // Twice the resolution, so that one unit survives rounding.
  offset_units_ = rasterizer.offset_units * (floating_point_depth_ ? 1 : 2 * format_min_resolvable_depth(depth));
  offset_scale_ = rasterizer.offset_scale;
  offset_clamp_ = rasterizer.offset_clamp;
}

float lp_setup_variant::depth_offset(float max_slope, float max_depth) const {
  const float offset =
      offset_units_ * (floating_point_depth_ ? unit_in_last_place(max_depth) : 1) + max_slope * offset_scale_;
  return offset_clamp_ > 0   ? std::min(offset_clamp_, offset)
         : offset_clamp_ < 0 ? std::max(offset_clamp_, offset)
                             : offset;
}

void lp_setup_variant::compute(const lp_vec4* v0, const lp_vec4* v1, const lp_vec4* v2, bool front_facing, lp_vec4* a0,
                               lp_vec4* dadx, lp_vec4* dady) const {
  constexpr unsigned z = 2, w = 3;
  const auto store = [&](unsigned entry, const plane& coefficients) {
    a0[entry] = std::bit_cast<lp_vec4>(coefficients.a0);
    dadx[entry] = std::bit_cast<lp_vec4>(coefficients.dadx);
    dady[entry] = std::bit_cast<lp_vec4>(coefficients.dady);
  };
  const plane_solver solver(v0[0], v1[0], v2[0], pixel_offset_);
  plane position = solver.through(load(v0[0]), load(v1[0]), load(v2[0]));
  position.a0[0] = offset_units_ == 0 && offset_scale_ == 0
                       ? 0
                       : depth_offset(std::max(std::abs(position.dadx[z]), std::abs(position.dady[z])),
                                      std::max({std::abs(v0[0][z]), std::abs(v1[0][z]), std::abs(v2[0][z])}));
  store(0, position);

  const float w0 = v0[0][w], w1 = v1[0][w], w2 = v2[0][w];
  for (unsigned i = 0; i < num_inputs_; ++i) {
    const unsigned from = front_facing ? inputs_[i].src_index : back_src_index_[i];
    switch (inputs_[i].interp) {
      case lp_interp::perspective:
        store(i + 1, solver.through(load(v0[from]) * w0, load(v1[from]) * w1, load(v2[from]) * w2));
        break;
      case lp_interp::linear: store(i + 1, solver.through(load(v0[from]), load(v1[from]), load(v2[from]))); break;
      case lp_interp::constant: store(i + 1, {load((flatshade_first_ ? v0 : v2)[from])}); break;
      case lp_interp::facing: store(i + 1, {{front_facing ? 1.0f : -1.0f}}); break;
      default: break;
    }
  }
}

}  // namespace brelind
