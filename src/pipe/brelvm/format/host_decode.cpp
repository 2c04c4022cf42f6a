// The host side of brelvm_decode_texels. Each step does what the generated code of brelvm_fetch_texels_soa does, in
// the same order and with the same roundings, so that a format reads the same bits whether its variant decodes it or
// calls here: plain formats through a table of what each component is, made once for every format; S3TC, RGTC and the
// 4:2:2 pairs through the integer steps of their generated decoders into 8-bit RGBA, which the table of an 8-bit
// format then reads; every other block through the format library's fetch routine, as the generated code calls it.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "pipe/brelvm/arith/float_bits.h"
#include "pipe/brelvm/format/channels.h"
#include "pipe/brelvm/format/decoder.h"
#include "pipe/brelvm/format/host_fetch.h"
#include "pipe/brelvm/format/subsampled.h"
#include "util/format/access.h"
#include "util/format/description.h"
#include "util/numeric/bits.h"
#include "util/numeric/half_float.h"
#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

using namespace float_bits;

constexpr unsigned lanes = brelvm_decoder_lanes, components = 4, word_bits = 32, byte_bits = 8;
// The widest texel, four 64-bit channels.
constexpr unsigned max_texel_words = 8;
// A float holds every integer of this many bits, as in brelvm_unorm_to_float.
constexpr unsigned exact_bits = mantissa_size + 1;

using lane_row = std::array<uint32_t, lanes>;

// What a component of the results is made of.
enum class component_code : uint8_t {
  constant,
  bits,         // the field as it is: pure unsigned integers, 32-bit floats
  signed_bits,  // pure signed integers, sign-extended
  half,
  fixed,  // 16.16
  unorm,
  snorm,
  srgb,
  unsigned_scaled,  // the float of the value
  signed_scaled,
  double_float,  // 64-bit channels, read from two words
  unsigned_64,
  signed_64,
  small_float,      // the 5-bit exponent fields of R11G11B10_FLOAT
  shared_exponent,  // R9G9B9E5_FLOAT
};

struct component_plan {
  component_code code = component_code::constant;
  uint8_t word = 0, shift = 0, size = 0;
  uint32_t constant = 0;  // the bits of a constant component
};

enum class texel_kind : uint8_t { none, plain, s3tc, rgtc, subsampled, fetched };

struct decode_plan {
  texel_kind kind = texel_kind::none;
  uint8_t texel_bytes = 0;
  std::array<component_plan, components> components{};
};

uint32_t float_bits_of(float value) { return std::bit_cast<uint32_t>(value); }

bool is_srgb_channel(const format_description& format, unsigned index) {
  return format.colorspace == FORMAT_COLORSPACE_SRGB && index != format.swizzle[3];
}

component_code code_of(const format_description& format, const format_channel& channel, unsigned index) {
  const bool is_signed = channel.type == FORMAT_TYPE_SIGNED;
  if (channel.size > word_bits)
    return channel.type == FORMAT_TYPE_FLOAT ? component_code::double_float
           : is_signed                       ? component_code::signed_64
                                             : component_code::unsigned_64;
  if (channel.type == FORMAT_TYPE_FLOAT) return channel.size == 16 ? component_code::half : component_code::bits;
  if (channel.type == FORMAT_TYPE_FIXED) return component_code::fixed;
  if (channel.pure_integer) return is_signed ? component_code::signed_bits : component_code::bits;
  if (is_srgb_channel(format, index)) return component_code::srgb;
  if (channel.normalized) return is_signed ? component_code::snorm : component_code::unorm;
  return is_signed ? component_code::signed_scaled : component_code::unsigned_scaled;
}

// The small floats' fields, as brelvm_r11g11b10_to_float and brelvm_rgb9e5_to_float lay them out.
constexpr unsigned small_exponent_size = 5, shared_mantissa = 9;
constexpr int small_bias = 15;
constexpr component_plan r11g11b10_fields[] = {{component_code::small_float, 0, 0, 6},
                                               {component_code::small_float, 0, 11, 6},
                                               {component_code::small_float, 0, 22, 5}};

decode_plan plan_of(const format_description& format) {
  decode_plan plan;
  plan.texel_bytes = uint8_t(format.block_bits / byte_bits);
  const float one = 1;
  if (format.format == PIPE_FORMAT_R11G11B10_FLOAT || format.format == PIPE_FORMAT_R9G9B9E5_FLOAT) {
    plan.kind = texel_kind::plain;
    for (unsigned c = 0; c < 3; ++c)
      plan.components[c] = format.format == PIPE_FORMAT_R11G11B10_FLOAT
                               ? r11g11b10_fields[c]
                               : component_plan{component_code::shared_exponent, 0, uint8_t(c * shared_mantissa),
                                                uint8_t(shared_mantissa)};
    plan.components[3].constant = float_bits_of(one);
    return plan;
  }
  switch (format.layout) {
    case FORMAT_LAYOUT_PLAIN: break;
    case FORMAT_LAYOUT_S3TC: plan.kind = texel_kind::s3tc; return plan;
    case FORMAT_LAYOUT_RGTC: plan.kind = texel_kind::rgtc; return plan;
    case FORMAT_LAYOUT_SUBSAMPLED:
      plan.kind = brelvm_subsampled_pair_bytes(format.format).empty() ? texel_kind::fetched : texel_kind::subsampled;
      return plan;
    default: plan.kind = texel_kind::fetched; return plan;
  }

  plan.kind = texel_kind::plain;
  const bool is_float = brelvm_vec_type_for_format(format, 1).floating;
  const swizzle4 swizzle = brelvm_format_swizzle(format);
  for (unsigned c = 0; c < components; ++c) {
    component_plan& component = plan.components[c];
    if (swizzle[c] > FORMAT_SWIZZLE_W) {
      if (swizzle[c] == FORMAT_SWIZZLE_1) component.constant = is_float ? float_bits_of(one) : 1;
      continue;
    }
    const format_channel& channel = format.channel[swizzle[c]];
    component = {code_of(format, channel, swizzle[c]), uint8_t(channel.shift / word_bits),
                 uint8_t(channel.shift % word_bits), channel.size};
  }
  return plan;
}

const decode_plan& plan_for(pipe_format format) {
  static const auto plans = [] {
    std::array<decode_plan, PIPE_FORMAT_COUNT> table{};
    // None reads as nothing.
    for (unsigned f = PIPE_FORMAT_NONE + 1; f < PIPE_FORMAT_COUNT; ++f) {
      const format_description& format = pixel_format_description(pipe_format(f));
      if (format.name && format.block_bits) table[f] = plan_of(format);
    }
    return table;
  }();
  return plans[format];
}

// Where the formats decoded through 8-bit RGBA are read from.
const decode_plan& bytes_plan(const format_description& format) {
  return plan_for(format.colorspace == FORMAT_COLORSPACE_SRGB ? PIPE_FORMAT_R8G8B8A8_SRGB
                  : format.is_snorm                           ? PIPE_FORMAT_R8G8B8A8_SNORM
                                                              : PIPE_FORMAT_R8G8B8A8_UNORM);
}

int32_t signed_bits(uint32_t word, unsigned shift, unsigned size) {
  return int32_t(sign_extend(extract_bits(word, shift, size), size));
}

double unorm_scale(unsigned bits) { return std::ldexp(1.0, int(bits)) - 1; }

// The generated code's multiply-adds are fused where the processor can fuse them, as its code is made for it.
float multiply_add(float a, float b, float c, bool fused) { return fused ? std::fma(a, b, c) : a * b + c; }

// brelvm_srgb_to_linear.
float srgb_to_linear(uint32_t code, unsigned bits, bool fused) {
  constexpr double code_max = 255, last_linear_code = 15, slope = 1 / (12.6 * code_max);
  constexpr float curve[] = {float(0.0023), float(0.0030 / code_max), float(0.6935 / (code_max * code_max)),
                             float(0.3012 / (code_max * code_max * code_max))};
  const float x = float(int32_t(code)) * float(code_max / unorm_scale(bits));
  if (x <= float(last_linear_code)) return x * float(slope);
  // brelvm_vec_polynomial: the even and the odd terms in two chains.
  const float square = x * x;
  const float odd = multiply_add(square, curve[3], curve[1], fused),
              even = multiply_add(square, curve[2], curve[0], fused);
  return multiply_add(odd, x, even, fused);
}

// The 8-bit codes, which most sRGB texels have.
using srgb8_table = std::array<float, 1u << byte_bits>;
const srgb8_table& srgb8_to_linear() {
  static const auto table = [] {
    srgb8_table values;
    const bool fused = cpu_caps_get().has_fma;
    for (unsigned code = 0; code < values.size(); ++code) values[code] = srgb_to_linear(code, byte_bits, fused);
    return values;
  }();
  return table;
}

// brelvm_half_to_float: the processor's conversion quiets a signalling NaN, the generated bit steps without it do not.
uint32_t half_bits_to_float(uint32_t half, bool quiets) {
  uint32_t bits = float_bits_of(half_to_float(uint16_t(half)));
  if (quiets && (bits & ~sign_mask) > exponent_mask) bits |= quiet_nan_bit;
  return bits;
}

// decode_magnitude of small_float.cpp, for a field of a 5-bit exponent and `mantissa` bits.
uint32_t small_float_bits(uint32_t field, unsigned mantissa) {
  constexpr uint32_t rebias = (exponent_bias - small_bias) << mantissa_size, exponent_ones = 31;
  if (field < uint32_t{1} << mantissa)
    return float_bits_of(float(int32_t(field)) * float(std::ldexp(1.0, 1 - small_bias - int(mantissa))));
  const uint32_t normal = (field << (mantissa_size - mantissa)) + rebias;
  return field >= exponent_ones << mantissa ? normal | exponent_mask : normal;
}

// Only the rows of the words that a texel has are filled, and a plan reads no other.
struct texel_words {
  std::array<lane_row, max_texel_words> word;
};

// Each lane's texel, one row for each of its words, the last one padded with zeros. A copy of a size known at compile
// time is a load or two, where one of a size known at run time is a call for a few bytes that the loads then wait on.
template <unsigned Bytes>
void gather_texels(const uint8_t* base, const int32_t* offsets, texel_words& words) {
  constexpr unsigned count = (Bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t);
  if constexpr (count == 0) return;
  for (unsigned k = 0; k < lanes; ++k) {
    std::array<uint32_t, count> texel{};
    std::memcpy(texel.data(), base + offsets[k], Bytes);
    for (unsigned w = 0; w < count; ++w) words.word[w][k] = texel[w];
  }
}

using gather_function = void (*)(const uint8_t* base, const int32_t* offsets, texel_words& words);

template <size_t... Bytes>
constexpr std::array<gather_function, sizeof...(Bytes)> gathers_by_size(std::index_sequence<Bytes...>) {
  return {&gather_texels<unsigned(Bytes)>...};
}

// By the bytes of a texel, up to the widest.
constexpr auto gathers = gathers_by_size(std::make_index_sequence<max_texel_words * sizeof(uint32_t) + 1>());

texel_words gather(const uint8_t* base, const int32_t* offsets, unsigned bytes) {
  texel_words words;
  gathers[bytes](base, offsets, words);
  return words;
}

void decode_component(const component_plan& plan, const texel_words& words, uint32_t* out) {
  const lane_row& row = words.word[plan.word];
  const unsigned shift = plan.shift, size = plan.size;
  const auto each = [&](auto decode) {
    for (unsigned k = 0; k < lanes; ++k) out[k] = decode(row[k]);
  };
  const auto each_wide = [&](auto decode) {
    const lane_row& high = words.word[plan.word + 1];
    for (unsigned k = 0; k < lanes; ++k) out[k] = decode(uint64_t{high[k]} << word_bits | row[k]);
  };
  switch (plan.code) {
    case component_code::constant: std::fill_n(out, lanes, plan.constant); return;
    case component_code::bits: return each([&](uint32_t w) { return extract_bits(w, shift, size); });
    case component_code::signed_bits: return each([&](uint32_t w) { return uint32_t(signed_bits(w, shift, size)); });
    case component_code::half: {
      const bool quiets = cpu_caps_get().has_f16c;
      return each([&](uint32_t w) { return half_bits_to_float(extract_bits(w, shift, size), quiets); });
    }
    case component_code::fixed: {
      constexpr float fraction_unit = 0x1p-16f;
      return each([&](uint32_t w) { return float_bits_of(float(signed_bits(w, shift, size)) * fraction_unit); });
    }
    case component_code::unorm: {
      const unsigned kept = std::min(size, exact_bits);
      const float unit = float(1 / unorm_scale(kept));
      return each([&](uint32_t w) {
        return float_bits_of(float(int32_t(extract_bits(w, shift, size) >> (size - kept))) * unit);
      });
    }
    case component_code::snorm: {
      const float unit = float(1 / unorm_scale(size - 1));
      return each(
          [&](uint32_t w) { return float_bits_of(std::max(float(signed_bits(w, shift, size)) * unit, -1.0f)); });
    }
    case component_code::srgb: {
      if (size == byte_bits) {
        const srgb8_table& table = srgb8_to_linear();
        return each([&](uint32_t w) { return float_bits_of(table[extract_bits(w, shift, size)]); });
      }
      const bool fused = cpu_caps_get().has_fma;
      return each([&](uint32_t w) { return float_bits_of(srgb_to_linear(extract_bits(w, shift, size), size, fused)); });
    }
    case component_code::unsigned_scaled:
      // A field narrower than the word is a positive signed integer to the conversion.
      return each([&](uint32_t w) {
        const uint32_t field = extract_bits(w, shift, size);
        return float_bits_of(size < word_bits ? float(int32_t(field)) : float(field));
      });
    case component_code::signed_scaled:
      return each([&](uint32_t w) { return float_bits_of(float(signed_bits(w, shift, size))); });
    case component_code::double_float:
      return each_wide([](uint64_t bits) { return float_bits_of(float(std::bit_cast<double>(bits))); });
    case component_code::unsigned_64:
      return each_wide([](uint64_t value) { return uint32_t(std::min<uint64_t>(value, UINT32_MAX)); });
    case component_code::signed_64:
      return each_wide(
          [](uint64_t bits) { return uint32_t(int32_t(std::clamp<int64_t>(int64_t(bits), INT32_MIN, INT32_MAX))); });
    case component_code::small_float:
      return each(
          [&](uint32_t w) { return small_float_bits(extract_bits(w, shift, size + small_exponent_size), size); });
    case component_code::shared_exponent:
      return each([&](uint32_t w) {
        const uint32_t scale = ((w >> 3 * shared_mantissa) + (exponent_bias - small_bias - shared_mantissa))
                               << mantissa_size;
        return float_bits_of(float(int32_t(extract_bits(w, shift, size))) * std::bit_cast<float>(scale));
      });
  }
}

void decode_plain(const decode_plan& plan, const texel_words& words, uint32_t* texels) {
  for (unsigned c = 0; c < components; ++c) decode_component(plan.components[c], words, texels + c * lanes);
}

// The S3TC steps of compressed.cpp, on one texel: `index` is its number in the block, whose texels are numbered along
// its rows. A colour word holds the first 5:6:5 end point in its low half and the second in its high half.
constexpr unsigned block_side = 4;
constexpr unsigned alpha_shift = 24, second_end_point = 16;
constexpr uint32_t opaque = uint32_t{UINT8_MAX} << alpha_shift;
// The bits of a texel's code in a colour block and in an alpha or RGTC ramp, and of a DXT3 texel's explicit alpha.
constexpr unsigned colour_code_bits = 2, ramp_code_bits = 3, explicit_alpha_bits = 4;

struct bit_field {
  unsigned shift, size;
};
// Red, green and blue of a 5:6:5 end point.
constexpr bit_field end_point_channels[] = {{11, 5}, {5, 6}, {0, 5}};

// A 64-bit block, or half of a 128-bit one, from its two words.
uint64_t block_bits(uint32_t low, uint32_t high) { return uint64_t{high} << word_bits | low; }

uint32_t expand_to_byte(uint32_t value, unsigned size) {
  uint32_t result = value << (byte_bits - size);
  for (unsigned filled = size; filled < byte_bits; filled *= 2) result |= result >> filled;
  return result;
}

// The share of the second colour is in 256ths; with `has_modes`, a block whose first colour is not the greater has
// their average and black as its other two.
uint32_t decode_colors(uint32_t colors, uint32_t codes, unsigned index, bool has_modes) {
  constexpr uint32_t whole = 256, third = 85, two_thirds = 170, half = 128;
  const uint32_t code = extract_bits(codes, index * colour_code_bits, colour_code_bits);
  const bool odd = code & 1, between = code > 1;
  const bool three_colors = has_modes && extract_bits(colors, 0, second_end_point) <= colors >> second_end_point;
  const bool averaged = between && three_colors;
  const uint32_t weight = between ? (three_colors ? half : odd ? two_thirds : third) : odd ? whole : 0;
  const uint32_t rounding = averaged ? weight : 0;
  uint32_t texel = 0;
  for (unsigned c = 0; c < std::size(end_point_channels); ++c) {
    const auto [shift, size] = end_point_channels[c];
    const uint32_t first = expand_to_byte(extract_bits(colors, shift, size), size);
    const uint32_t second = expand_to_byte(extract_bits(colors, second_end_point + shift, size), size);
    texel |= (first * (whole - weight) + second * weight + rounding) >> byte_bits << byte_bits * c;
  }
  if (!has_modes) return texel;
  return averaged && odd ? 0 : texel | opaque;
}

// Two 8-bit end points and sixteen 3-bit codes: the alpha of DXT5, and each channel of RGTC. Fractions are cut
// toward zero.
uint32_t decode_ramp(uint32_t low, uint32_t high, unsigned index, bool is_signed) {
  const auto end_point = [&](unsigned n) {
    return is_signed ? signed_bits(low, n * byte_bits, byte_bits) : int(extract_bits(low, n * byte_bits, byte_bits));
  };
  const int first = end_point(0), second = end_point(1);
  const unsigned codes_start = 2 * byte_bits;
  const int code = int(extract_bits(block_bits(low, high), codes_start + index * ramp_code_bits, ramp_code_bits));
  constexpr int seven_steps = 7, five_steps = 5;
  const bool eight_values = first > second;
  int value;
  if (code < 2)
    value = code == 0 ? first : second;
  else if (eight_values)
    value = (first * (seven_steps + 1 - code) + second * (code - 1)) / seven_steps;
  else if (code > 5)
    value = code == 6 ? (is_signed ? -INT8_MAX : 0) : (is_signed ? INT8_MAX : UINT8_MAX);
  else
    value = (first * (five_steps + 1 - code) + second * (code - 1)) / five_steps;
  return uint32_t(value) & UINT8_MAX;
}

uint32_t s3tc_texel(const format_description& format, std::span<const uint32_t> words, unsigned index) {
  if (words.size() == 2) {
    const uint32_t texel = decode_colors(words[0], words[1], index, true);
    return format.swizzle[3] == FORMAT_SWIZZLE_1 ? texel | opaque : texel;
  }
  uint32_t alpha;
  if (format.format == PIPE_FORMAT_DXT3_RGBA || format.format == PIPE_FORMAT_DXT3_SRGBA) {
    const uint64_t alphas = block_bits(words[0], words[1]);
    alpha = expand_to_byte(uint32_t(extract_bits(alphas, index * explicit_alpha_bits, explicit_alpha_bits)),
                           explicit_alpha_bits);
  } else {
    alpha = decode_ramp(words[0], words[1], index, false);
  }
  return decode_colors(words[2], words[3], index, false) | alpha << alpha_shift;
}

uint32_t rgtc_texel(const format_description& format, std::span<const uint32_t> words, unsigned index) {
  uint32_t channels[2] = {};
  for (size_t c = 0; c < words.size() / 2; ++c)
    channels[c] = decode_ramp(words[2 * c], words[2 * c + 1], index, format.is_snorm);
  const uint32_t one = format.is_snorm ? INT8_MAX : UINT8_MAX;
  uint32_t texel = 0;
  for (unsigned c = 0; c < components; ++c)
    if (const unsigned source = format.swizzle[c]; source != FORMAT_SWIZZLE_0)
      texel |= (source == FORMAT_SWIZZLE_1 ? one : channels[source]) << byte_bits * c;
  return texel;
}

// ITU-R BT.601 with studio range, in 8.8 fixed point, as subsampled.cpp decodes it.
uint32_t subsampled_texel(const format_description& format, uint32_t pair, int column) {
  const std::string_view bytes = brelvm_subsampled_pair_bytes(format.format);
  const auto sample = [&](char letter) {
    const size_t left = bytes.find(letter), right = bytes.rfind(letter);
    return int(extract_bits(pair, unsigned(column == 0 || left == right ? left : right) * byte_bits, byte_bits));
  };
  const auto pack = [](int r, int g, int b) { return uint32_t(r | g << byte_bits | b << 2 * byte_bits) | opaque; };
  if (format.colorspace != FORMAT_COLORSPACE_YUV) return pack(sample('r'), sample('g'), sample('b'));
  constexpr int fraction_bits = 8, half = 1 << (fraction_bits - 1);
  constexpr int black = 16, no_chroma = 128;
  constexpr int luma_scale = 298, red_of_v = 409, green_of_u = 100, green_of_v = 208, blue_of_u = 516;
  const int luma = luma_scale * (sample('y') - black) + half, blue = sample('u') - no_chroma,
            red = sample('v') - no_chroma;
  const auto finish = [](int sum) { return std::clamp(sum >> fraction_bits, 0, int(UINT8_MAX)); };
  return pack(finish(luma + red_of_v * red), finish(luma - green_of_u * blue - green_of_v * red),
              finish(luma + blue_of_u * blue));
}

// The R, G, B and A bytes of one texel of an S3TC, RGTC or 4:2:2 block.
uint32_t block_texel_bytes(const format_description& format, const decode_plan& plan, const uint8_t* bytes, int32_t i,
                           int32_t j) {
  std::array<uint32_t, max_texel_words> block{};
  std::memcpy(block.data(), bytes, plan.texel_bytes);
  const std::span<const uint32_t> words(block.data(), plan.texel_bytes / sizeof(uint32_t));
  const unsigned index = unsigned(j) * block_side + unsigned(i);
  switch (plan.kind) {
    case texel_kind::s3tc: return s3tc_texel(format, words, index);
    case texel_kind::rgtc: return rgtc_texel(format, words, index);
    default: return subsampled_texel(format, block[0], i);
  }
}

void decode_through_bytes(const format_description& format, const decode_plan& plan, const uint8_t* base,
                          const int32_t* offsets, const int32_t* i, const int32_t* j, uint32_t* texels) {
  texel_words bytes;
  for (unsigned k = 0; k < lanes; ++k)
    bytes.word[0][k] = block_texel_bytes(format, plan, base + offsets[k], i[k], j[k]);
  decode_plain(bytes_plan(format), bytes, texels);
}

// brelvm_fetch_on_host: the library's float texels, turned into rows.
void decode_fetched(pipe_format format, const uint8_t* base, const int32_t* offsets, const int32_t* i, const int32_t* j,
                    uint32_t* texels) {
  const pixel_fetch_function fetch = pixel_format_fetch_function(format);
  for (unsigned k = 0; k < lanes; ++k) {
    float texel[components] = {};
    if (fetch) fetch(texel, base + offsets[k], unsigned(i[k]), unsigned(j[k]));
    for (unsigned c = 0; c < components; ++c) texels[c * lanes + k] = float_bits_of(texel[c]);
  }
}

// Where generated code would find the texels' blocks (texel_layout::address): from the offsets of their images, their
// columns and rows in them, and the bytes from one row of blocks to the next.
struct block_addresses {
  std::array<int32_t, lanes> offsets, i, j;

  block_addresses(const format_description& format, const int32_t* images, const int32_t* x, const int32_t* y,
                  const int32_t* row_strides) {
    const unsigned width = format.block_width, height = format.block_height, bytes = format.block_bits / byte_bits;
    // Most formats have a block of one texel, which needs no division.
    if (width == 1 && height == 1) {
      for (unsigned k = 0; k < lanes; ++k)
        offsets[k] = int32_t(unsigned(images[k]) + unsigned(y[k]) * unsigned(row_strides[k]) + unsigned(x[k]) * bytes);
      i.fill(0);
      j.fill(0);
      return;
    }
    for (unsigned k = 0; k < lanes; ++k) {
      const unsigned column = unsigned(x[k]), row = unsigned(y[k]);
      offsets[k] = int32_t(unsigned(images[k]) + row / height * unsigned(row_strides[k]) + column / width * bytes);
      i[k] = int32_t(column % width);
      j[k] = int32_t(row % height);
    }
  }
};

// brelvm_fetch_rgba8: the channels of plain texels widened to bytes by repeating their bits, blocks through the integer
// steps of their decoders, and every other block through the format library, as the generated code calls it.
void decode_rgba8(const format_description& format, const decode_plan& plan, const uint8_t* base,
                  const block_addresses& at, uint32_t* texels) {
  switch (plan.kind) {
    case texel_kind::none: std::fill_n(texels, lanes, 0); return;
    case texel_kind::plain: {
      const swizzle4 swizzle = brelvm_format_swizzle(format);
      for (unsigned k = 0; k < lanes; ++k) {
        uint32_t word = 0, texel = 0;
        std::memcpy(&word, base + at.offsets[k], plan.texel_bytes);
        for (unsigned c = 0; c < components; ++c) {
          if (swizzle[c] == FORMAT_SWIZZLE_1) texel |= uint32_t{UINT8_MAX} << byte_bits * c;
          if (swizzle[c] > FORMAT_SWIZZLE_W) continue;
          const format_channel& channel = format.channel[swizzle[c]];
          texel |= expand_to_byte(extract_bits(word, channel.shift, channel.size), channel.size) << byte_bits * c;
        }
        texels[k] = texel;
      }
      return;
    }
    case texel_kind::fetched: {
      std::array<const void*, lanes> blocks;
      std::array<uint32_t, lanes> i, j;
      for (unsigned k = 0; k < lanes; ++k)
        blocks[k] = base + at.offsets[k], i[k] = uint32_t(at.i[k]), j[k] = uint32_t(at.j[k]);
      brelvm_host_fetch_rgba8(format.format, lanes, blocks.data(), i.data(), j.data(),
                              reinterpret_cast<uint8_t(*)[components]>(texels));
      return;
    }
    default:
      for (unsigned k = 0; k < lanes; ++k)
        texels[k] = block_texel_bytes(format, plan, base + at.offsets[k], at.i[k], at.j[k]);
  }
}

}  // namespace

void brelvm_host_decode_texels(uint32_t format, uint32_t stand_in, const uint8_t* base, const int32_t* offsets,
                               const int32_t* i, const int32_t* j, uint32_t* texels) {
  const bool fits = format < PIPE_FORMAT_COUNT && stand_in != PIPE_FORMAT_NONE &&
                    brelvm_decoder_stand_in(pipe_format(format)) == pipe_format(stand_in);
  const decode_plan& plan = plan_for(pipe_format(fits ? format : PIPE_FORMAT_NONE));
  switch (plan.kind) {
    case texel_kind::none: std::fill_n(texels, components * lanes, 0); return;
    case texel_kind::plain: return decode_plain(plan, gather(base, offsets, plan.texel_bytes), texels);
    case texel_kind::fetched: return decode_fetched(pipe_format(format), base, offsets, i, j, texels);
    default:
      return decode_through_bytes(pixel_format_description(pipe_format(format)), plan, base, offsets, i, j, texels);
  }
}

void brelvm_host_decode_texels_at(uint32_t format, uint32_t stand_in, const uint8_t* base, const int32_t* offsets,
                                  const int32_t* x, const int32_t* y, const int32_t* row_strides, uint32_t* texels) {
  const pipe_format own = format < PIPE_FORMAT_COUNT ? pipe_format(format) : PIPE_FORMAT_NONE;
  if (stand_in == PIPE_FORMAT_NONE || (brelvm_decoder_layout_stand_in(own) != pipe_format(stand_in) &&
                                       brelvm_decoder_byte_stand_in(own) != pipe_format(stand_in))) {
    std::fill_n(texels, components * lanes, 0);
    return;
  }
  const block_addresses at(pixel_format_description(own), offsets, x, y, row_strides);
  brelvm_host_decode_texels(format, brelvm_decoder_stand_in(own), base, at.offsets.data(), at.i.data(), at.j.data(),
                            texels);
}

void brelvm_host_decode_rgba8_at(uint32_t format, uint32_t stand_in, const uint8_t* base, const int32_t* offsets,
                                 const int32_t* x, const int32_t* y, const int32_t* row_strides, uint32_t* texels) {
  const pipe_format own = format < PIPE_FORMAT_COUNT ? pipe_format(format) : PIPE_FORMAT_NONE;
  if (stand_in == PIPE_FORMAT_NONE || brelvm_decoder_byte_stand_in(own) != pipe_format(stand_in)) {
    std::fill_n(texels, lanes, 0);
    return;
  }
  const format_description& description = pixel_format_description(own);
  const block_addresses at(description, offsets, x, y, row_strides);
  decode_rgba8(description, plan_for(own), base, at, texels);
}

}  // namespace brelind
