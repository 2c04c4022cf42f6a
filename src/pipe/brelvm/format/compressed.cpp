#include "pipe/brelvm/format/compressed.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/convert.h"
#include "pipe/brelvm/format/gather.h"

namespace brelind {
namespace {

constexpr unsigned alpha_shift = 24;
constexpr uint32_t opaque = 0xffu << alpha_shift;

jit_value texel_index(const brelvm_texel_address& at) { return ((at.j << 2) + at.i).as_uint(); }

// The product of small numbers in 32-bit lanes, by the cheaper 16-bit multiply.
jit_value multiply_short(const jit_value& a, const jit_operand& b) {
  const brelvm_vec_type shorts = a.type().to_uint().to_narrow();
  return (a.as(shorts) * a.like(b).as(shorts)).as(a.type());
}

// Both 5-6-5 end points at once: one channel, widened to 8 bits, in the two halves of each word.
jit_value end_point_channel(const jit_value& colors, unsigned shift, unsigned size) {
  const jit_value pair = colors.as(colors.type().to_narrow());
  return brelvm_rescale_unorm(brelvm_vec_bit_field(pair, shift, size), size, 8).as(colors.type());
}

// With `has_modes`, a block whose first colour is not the greater has their average and black as its other two.
jit_value decode_colors(const jit_value& colors, const jit_value& codes, const jit_value& index, bool has_modes) {
  // The share of the second colour in 256ths, by code.
  constexpr int whole = 256, third = 85, two_thirds = 170, half = 128;
  const jit_value code = codes >> (index << 1) & 3;
  const jit_value odd = (code & 1) != 0, between = code > 1;
  const jit_value three_colors = has_modes ? (colors & 0xffff) <= (colors >> 16) : odd.like(false);
  const jit_value averaged = between & three_colors;
  const jit_value mixed = brelvm_vec_select(three_colors, half, brelvm_vec_select(odd, two_thirds, third));
  const jit_value weight = brelvm_vec_select(between, mixed, brelvm_vec_select(odd, whole, 0)).as_uint();
  const jit_value weights = (whole - weight) | weight << 16, rounding = weight & averaged;

  const auto channel = [&](unsigned shift, unsigned size) {
    const jit_value products = multiply_short(end_point_channel(colors, shift, size), weights);
    return ((products & 0xffff) + (products >> 16) + rounding) >> 8;
  };
  const jit_value texel = channel(11, 5) | channel(5, 6) << 8 | channel(0, 5) << 16;
  return has_modes ? brelvm_vec_select(averaged & odd, 0, texel | opaque) : texel;
}

jit_value decode_explicit_alpha(const jit_value& low, const jit_value& high, const jit_value& index) {
  const jit_value nibble = brelvm_vec_select(index < 8, low, high) >> (index << 2 & 31) & 15;
  return nibble | nibble << 4;
}

// Two 8-bit end points and sixteen 3-bit codes: the alpha of DXT5, and each channel of RGTC.
jit_value decode_ramp(const jit_value& low, const jit_value& high, const jit_value& index, bool is_signed) {
  const jit_value ends = is_signed ? low.as_int() : low;
  const jit_value first = brelvm_vec_bit_field(ends, 0, 8).as_int(), second = brelvm_vec_bit_field(ends, 8, 8).as_int();
  const jit_value codes = brelvm_vec_select(index < 8, low >> 16 | high << 16, high >> 8);
  const jit_value code = (codes >> (index & 7) * 3 & 7).as_int();

  // The weighted means of the end points, their fractions cut toward zero, as the decoders of util/format cut them,
  // so that both rasterisers read the same texels.
  constexpr int seven_steps = 7, five_steps = 5;
  const jit_value eight_values = first > second, later = code - 1;
  const jit_value of_eight = (first * (code.like(seven_steps + 1) - code) + second * later) / seven_steps;
  const jit_value of_six = (first * (code.like(five_steps + 1) - code) + second * later) / five_steps;
  jit_value value = brelvm_vec_select(eight_values, of_eight, of_six);
  value = brelvm_vec_select(code < 2, brelvm_vec_select(code == 0, first, second), value);
  const jit_value limit = brelvm_vec_select(code == 6, is_signed ? -INT8_MAX : 0, is_signed ? INT8_MAX : UINT8_MAX);
  return (brelvm_vec_select(~eight_values & (code > 5), limit, value) & 0xff).as_uint();
}

}  // namespace

jit_value brelvm_fetch_s3tc_aos(const format_description& format, const brelvm_texel_address& at) {
  const std::vector<jit_value> words = brelvm_gather_words(format.block_bits, at.base, at.offsets);
  const jit_value index = texel_index(at);
  if (words.size() == 2) {
    const jit_value texel = decode_colors(words[0], words[1], index, true);
    return format.swizzle[3] == FORMAT_SWIZZLE_1 ? texel | opaque : texel;
  }
  const bool is_explicit = format.format == PIPE_FORMAT_DXT3_RGBA || format.format == PIPE_FORMAT_DXT3_SRGBA;
  const jit_value alpha =
      is_explicit ? decode_explicit_alpha(words[0], words[1], index) : decode_ramp(words[0], words[1], index, false);
  return decode_colors(words[2], words[3], index, false) | alpha << alpha_shift;
}

jit_value brelvm_fetch_rgtc_aos(const format_description& format, const brelvm_texel_address& at) {
  const std::vector<jit_value> words = brelvm_gather_words(format.block_bits, at.base, at.offsets);
  const jit_value index = texel_index(at);
  jit_value channels[2];
  for (size_t c = 0; c < words.size() / 2; ++c)
    channels[c] = decode_ramp(words[2 * c], words[2 * c + 1], index, format.is_snorm);

  const jit_value one = index.like(format.is_snorm ? INT8_MAX : UINT8_MAX);
  jit_value texel;
  for (unsigned c = 0; c < 4; ++c)
    if (const unsigned source = format.swizzle[c]; source != FORMAT_SWIZZLE_0)
      texel |= (source == FORMAT_SWIZZLE_1 ? one : channels[source]) << 8 * c;
  return texel;
}

}  // namespace brelind
