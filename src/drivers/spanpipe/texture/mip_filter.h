// Choosing and blending the levels of a texture: the level of detail, the mip filters and anisotropic filtering.
#pragma once

#include "drivers/spanpipe/texture/image_filter.h"

namespace brelind {

// How fast the first three texture coordinates change from one pixel to the next.
struct texture_gradients {
  float4 dx, dy;
};

class mip_filter {
 public:
  mip_filter(const pipe_sampler_view& view, const pipe_sampler_state& state, const image_filter& images)
      : view_(view), state_(state), images_(images) {}

  // Before any bias or clamp.
  float level_of_detail(const texture_gradients& gradients) const;
  float clamp_lod(float lod) const;

  // These take a clamped level of detail. The level is counted from the view's first.
  float relative_level(float lod) const;
  float4 sample(const texture_point& point, float lod, const texture_gradients& gradients) const;

 private:
  bool is_anisotropic() const;
  float4 texels_across() const;
  float4 sample_ellipse(const texture_point& point, unsigned level, const texture_gradients& gradients) const;

  const pipe_sampler_view& view_;
  const pipe_sampler_state& state_;
  const image_filter& images_;
};

}  // namespace brelind
