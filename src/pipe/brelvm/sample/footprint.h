// The texels of one level that a lookup reads, and their weights.
#pragma once

#include <vector>

#include "pipe/brelvm/sample/context.h"

namespace brelind {

// Which lanes filter linearly: none, all, or those of a condition.
struct image_filter {
  pipe_tex_filter filter;
  jit_value linear_lanes;  // only with a linear filter; all lanes if it does not exist
};

struct footprint {
  // One texel for a nearest filter; else 2, 4 or 8, with bit n of the index choosing the second along axis n.
  std::vector<texel_coords> texels;
  std::vector<jit_value> weights;  // of the second texel, for each axis
  // For a seamless cube map: where each texel lies beyond a corner, at which only three meet.
  std::vector<jit_value> beyond_corner;
};

footprint brelvm_find_footprint(const sample_context& context, const texel_layout& layout, const image_filter& filter,
                                const jit_vec4& coords);

// Folds the texels of a footprint into one, axis by axis, with `mix(weight, first, second)`.
template <typename Texel>
Texel reduce_footprint(std::vector<Texel> texels, std::span<const jit_value> weights, auto mix) {
  for (const jit_value& weight : weights) {
    for (size_t i = 0; i < texels.size() / 2; ++i) texels[i] = mix(weight, texels[2 * i], texels[2 * i + 1]);
    texels.resize(texels.size() / 2);
  }
  return texels[0];
}

}  // namespace brelind
