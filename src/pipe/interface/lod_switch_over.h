// Where a texture lookup stops being magnified and starts being minified: the switch-over point c of GL's texture
// minification rules, which the rasterisers share.
#pragma once

#include "pipe/interface/state.h"

namespace brelind {

// OpenGL ES 1 and 2 magnify up to half a level where a linear magnification filter meets a nearest, mipmapped
// minification filter, so that a minified texture never looks sharper than a magnified one. OpenGL ES 3 and the
// desktop APIs that we offer switch over at 0 for every filter.
inline constexpr float pipe_half_level_switch_over = 0.5f;

// A lookup whose clamped level of detail is at most this is magnified.
constexpr float pipe_lod_switch_over(const pipe_sampler_state& state) {
  const bool half = state.api_half_level_switch_over && state.mag_img_filter == PIPE_TEX_FILTER_LINEAR &&
                    state.min_img_filter == PIPE_TEX_FILTER_NEAREST && state.min_mip_filter != PIPE_TEX_MIPFILTER_NONE;
  return half ? pipe_half_level_switch_over : 0.0f;
}

}  // namespace brelind
