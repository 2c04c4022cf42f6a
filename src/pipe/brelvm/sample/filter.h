// Filtering the texels of one level, in floats for any format or in 8-bit fixed point where that loses nothing.
#pragma once

#include <vector>

#include "pipe/brelvm/sample/footprint.h"

namespace brelind {

// A colour in the form in which one kind of filter works on it.
using filtered_color = std::vector<jit_value>;

struct texel_filter {
  filtered_color (*sample)(const sample_context& context, const texel_layout& layout, const footprint& print);
  // For blending two levels; `weight` is that of the second, from 0 to 1.
  filtered_color (*blend)(const sample_context& context, const jit_value& weight, const filtered_color& first,
                          const filtered_color& second);
  jit_vec4 (*finish)(const sample_context& context, const filtered_color& color);
};

// One vector for each component. It alone knows borders, comparisons, reductions, gathers and cube corners.
extern const texel_filter brelvm_soa_filter;
// Four bytes for each texel, in two vectors.
extern const texel_filter brelvm_aos_filter;

// Whether the byte filter may read the texture's texels with the sampler, for samples that are not gathers.
bool brelvm_byte_filter_fits(const static_sampler_key& key, const static_texture_key& texture);
bool brelvm_can_filter_aos(const sample_context& context);

}  // namespace brelind
