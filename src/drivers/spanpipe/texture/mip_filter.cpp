#include "drivers/spanpipe/texture/mip_filter.h"

#include <algorithm>
#include <cmath>

#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/lod_switch_over.h"
#include "util/numeric/log2_table.h"

namespace brelind {
namespace {

// In texels. Only a footprint that the level of detail was not allowed to follow comes near it.
constexpr float max_footprint_radius = 32;

// A Gaussian over the squared radius of an ellipse, which is 1 at its rim.
float ellipse_weight(float squared_radius) {
  constexpr size_t steps = 1024;
  static const auto weights = [] {
    std::array<float, steps> table;
    for (size_t i = 0; i < steps; ++i) table[i] = std::exp(-2.0f * i / (steps - 1));
    return table;
  }();
  return squared_radius < 1 ? weights[std::max(squared_radius, 0.0f) * (steps - 1)] : 0;
}

}  // namespace

bool mip_filter::is_anisotropic() const {
  return state_.max_anisotropy > 1 && state_.min_mip_filter == PIPE_TEX_MIPFILTER_LINEAR &&
         (view_.target == PIPE_TEXTURE_2D || view_.target == PIPE_TEXTURE_2D_ARRAY);
}

// How many texels of the first level one unit of each coordinate spans.
float4 mip_filter::texels_across() const {
  if (state_.unnormalized_coords) return {1, 1, 0, 0};
  const pipe_box size = util_level_box(*view_.texture, view_.u.tex.first_level);
  const float width = size.width, height = size.height;
  switch (view_.target) {
    case PIPE_TEXTURE_1D:
    case PIPE_TEXTURE_1D_ARRAY: return {width, 0, 0, 0};
    case PIPE_TEXTURE_3D: return {width, height, float(size.depth), 0};
    case PIPE_TEXTURE_CUBE:
    case PIPE_TEXTURE_CUBE_ARRAY: return {width / 2, width / 2, width / 2, 0};
    default: return {width, height, 0, 0};
  }
}

// A footprint of no size gives the logarithm's lowest exponent, not minus infinity: a level of detail stays a number
// that shaders can query and compute with.
float mip_filter::level_of_detail(const texture_gradients& gradients) const {
  const float4 dx = gradients.dx * texels_across(), dy = gradients.dy * texels_across();
  if (!is_anisotropic())
    return fast_log2(
        __builtin_reduce_max(__builtin_elementwise_max(__builtin_elementwise_abs(dx), __builtin_elementwise_abs(dy))));

  // The level suits the shorter axis of the footprint, unless that is too thin.
  const auto [minor, major] = std::minmax({dx.x * dx.x + dx.y * dx.y, dy.x * dy.x + dy.y * dy.y});
  return 0.5f * fast_log2(std::max(minor, major / (state_.max_anisotropy * state_.max_anisotropy)));
}

float mip_filter::clamp_lod(float lod) const {
  return lod > state_.min_lod ? std::min(lod, state_.max_lod) : state_.min_lod;
}

// The nearest level rounds a half down, as the standard's ceil(lod + 1/2) - 1 does: a level of detail of 1.5 takes
// level 1.
float mip_filter::relative_level(float lod) const {
  if (state_.min_mip_filter == PIPE_TEX_MIPFILTER_NONE || !(lod > 0)) return 0;
  const float level = std::min<float>(lod, view_.u.tex.last_level - view_.u.tex.first_level);
  return state_.min_mip_filter == PIPE_TEX_MIPFILTER_NEAREST ? std::max(std::ceil(level + 0.5f) - 1, 0.0f) : level;
}

float4 mip_filter::sample(const texture_point& point, float lod, const texture_gradients& gradients) const {
  const float relative = relative_level(lod), fraction = relative - std::floor(relative);
  const unsigned level = view_.u.tex.first_level + unsigned(relative);
  // Only a minified texture is averaged over its footprint: a magnified one takes the magnification filter.
  if (lod <= pipe_lod_switch_over(state_)) return images_.sample(state_.mag_img_filter, point, level);
  if (is_anisotropic() && level < view_.u.tex.last_level) return sample_ellipse(point, level, gradients);

  const float4 finer = images_.sample(state_.min_img_filter, point, level);
  return fraction == 0 ? finer : lerp(fraction, finer, images_.sample(state_.min_img_filter, point, level + 1));
}

// The elliptical weighted average of P. Heckbert, "Fundamentals of Texture Mapping and Image Warping".
float4 mip_filter::sample_ellipse(const texture_point& point, unsigned level,
                                  const texture_gradients& gradients) const {
  const pipe_box size = util_level_box(*view_.texture, level);
  const float4 texels = {float(size.width), float(size.height), 0, 0};
  const float4 dx = gradients.dx * texels, dy = gradients.dy * texels;
  const float a = dx.y * dx.y + dy.y * dy.y + 1, b = -2 * (dx.x * dx.y + dy.x * dy.y),
              c = dx.x * dx.x + dy.x * dy.x + 1;
  const float rim = a * c - b * b / 4;
  const int reach_u = std::ceil(std::fmin(std::sqrt(c), max_footprint_radius));
  const int reach_v = std::ceil(std::fmin(std::sqrt(a), max_footprint_radius));

  const float centre_u = point.s * size.width, centre_v = point.t * size.height;
  float4 sum = 0;
  float total_weight = 0;
  for (int row = -reach_v; row <= reach_v; ++row)
    for (int column = -reach_u; column <= reach_u; ++column) {
      const float texel_u = std::floor(centre_u) + column + 0.5f, texel_v = std::floor(centre_v) + row + 0.5f;
      const float u = texel_u - centre_u, v = texel_v - centre_v;
      const float weight = ellipse_weight((a * u * u + b * u * v + c * v * v) / rim);
      if (weight == 0) continue;
      sum += weight * images_.sample(PIPE_TEX_FILTER_NEAREST,
                                     {texel_u / size.width, texel_v / size.height, 0, point.layer}, level);
      total_weight += weight;
    }
  return total_weight > 0 ? sum / total_weight : images_.sample(PIPE_TEX_FILTER_NEAREST, point, level);
}

}  // namespace brelind
