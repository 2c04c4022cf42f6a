/*
 * Replaces the lanes of a lookup that fell outside the texture with the sampler's border colour.
 * Each component is first limited to the range of the channel that would have stored it, so a
 * border never shows a value that no texel could have.
 */
#include "pipe/brelvm/sample/border.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/format/channels.h"

namespace brelind {
namespace {

// The largest 9-bit mantissa at the largest scale: 511 * 128.
constexpr double largest_shared_exponent_value = 65408;

// Floats, scaled integers and integers as wide as the lane pass unchanged. A pure integer in a
// narrower channel is limited to its range: 300 becomes 255 in 8 unsigned bits.
jit_value clamp_to_channel(const format_channel& channel, const jit_value& value) {
  const bool is_signed = channel.type == FORMAT_TYPE_SIGNED;
  if (channel.normalized) return brelvm_vec_clamp(value, is_signed ? -1 : 0, 1);
  if (!channel.pure_integer || channel.size >= value.width()) return value;
  const brelvm_vec_type range = is_signed ? jit_sint(channel.size) : jit_uint(channel.size);
  return brelvm_vec_clamp(value, range.min(), range.max());
}

// `channel` counts in the order of storage, not in that of the colour's components.
jit_value clamp_to_format(const format_description& format, unsigned channel, const jit_value& value) {
  if (format.layout == FORMAT_LAYOUT_PLAIN) return clamp_to_channel(format.channel[channel], value);
  if (format.format == PIPE_FORMAT_R9G9B9E5_FLOAT) return brelvm_vec_clamp(value, 0, largest_shared_exponent_value);
  if (format.format == PIPE_FORMAT_R11G11B10_FLOAT || format.format == PIPE_FORMAT_BPTC_RGB_UFLOAT)
    return brelvm_vec_max(value, 0);
  if (format.colorspace == FORMAT_COLORSPACE_YUV || !(format.is_unorm || format.is_snorm)) return value;
  return brelvm_vec_clamp(value, format.is_snorm ? -1 : 0, 1);
}

}  // namespace

jit_vec4 brelvm_apply_border_color(const sample_context& context, const jit_vec4& texel, const jit_value& outside) {
  const format_description& format = context.format();
  const swizzle4 swizzle = brelvm_format_swizzle(format);
  return jit_vec4_of([&](unsigned c) {
    if (swizzle[c] > FORMAT_SWIZZLE_W) return texel[c];
    // The border is picked by the component of the result, but its limits by `swizzle[c]`: where
    // red is stored third, component 0 is held to the range of channel 2. Depth and stencil take
    // the first border component throughout.
    const unsigned component = format.colorspace == FORMAT_COLORSPACE_ZS ? 0 : c;
    const jit_value border = context.sampler.at(&brelvm_jit_sampler::border_color)[component].get();
    return brelvm_vec_select(outside, clamp_to_format(format, swizzle[c], border.as(texel[c].type().to_scalar())),
                             texel[c]);
  });
}

}  // namespace brelind
