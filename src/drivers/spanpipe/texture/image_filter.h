// Filtering within one level of a texture: wrapping, borders, array layers, and the seams of cube maps.
#pragma once

#include "compiler/tgsi/exec/resources.h"
#include "drivers/spanpipe/texture/texel_cache.h"

namespace brelind {

// One pixel's place in a texture. For a cube map, s and t lie on the face that `layer` selects.
struct texture_point {
  float s, t, r;
  unsigned layer;  // Of the resource.
};

// The resource layer of an array index, which is rounded and clamped to the view. `layers_each` is 6 for cubes.
unsigned select_array_layer(const pipe_sampler_view& view, float index, unsigned layers_each = 1);
// Projects a direction onto its face of the cube whose first layer is given.
texture_point project_onto_cube(float x, float y, float z, unsigned first_layer);

class image_filter {
 public:
  image_filter(const pipe_sampler_view& view, const pipe_sampler_state& state, spanpipe_tex_tile_cache& cache,
               texel_offsets offsets);

  float4 sample(pipe_tex_filter filter, const texture_point& point, unsigned level) const;
  // The four texels that a linear filter would blend, in the order of textureGather.
  std::array<float4, 4> gather(const texture_point& point, unsigned level) const;

 private:
  // The one or two texels along an axis, and the share of the second.
  struct taps {
    int index[2];
    float weight;
  };

  taps locate(unsigned axis, pipe_tex_filter filter, float coordinate, int size) const;
  float4 texel(int x, int y, int layer, unsigned level, const pipe_box& size) const;

  const pipe_sampler_view& view_;
  const pipe_sampler_state& state_;
  spanpipe_tex_tile_cache& cache_;
  const texel_offsets offsets_;
  const bool is_seamless_;
  float4 border_;
};

}  // namespace brelind
