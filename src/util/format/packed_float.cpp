/*
 * Packs three floats into one 32-bit word and unpacks them again, working on the IEEE bit
 * patterns. The 11- and 10-bit fields each carry their own 5-bit exponent and go through one pair
 * of templates that differ by mantissa width. The shared-exponent form instead takes its exponent
 * from the largest component and scales all three by it.
 */
#include "util/format/packed_float.h"

#include <algorithm>
#include <bit>

#include "util/format/scalar.h"

namespace brelind {
namespace {

constexpr int float_mantissa_bits = 23, float_bias = 127;
constexpr uint32_t float_infinity = 0x7f800000, float_sign = 0x80000000;
constexpr int small_bias = 15, small_special_exponent = 31;
constexpr int shared_mantissa_bits = 9;

constexpr float power_of_two(int exponent) {
  return std::bit_cast<float>(uint32_t(exponent + float_bias) << float_mantissa_bits);
}

template <int MantissaBits>
uint32_t encode_small_float(float x) {
  constexpr uint32_t infinity = small_special_exponent << MantissaBits;
  constexpr int dropped = float_mantissa_bits - MantissaBits;
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  // NaN is tested before the sign, so a negative NaN stays NaN, while negative infinity and
  // negative zero become 0.
  if ((bits & ~float_sign) > float_infinity) return infinity | 1;
  if (bits & float_sign) return 0;
  if (bits == float_infinity) return infinity;
  // A denormal that rounds up to 1 << MantissaBits is the smallest normal code.
  if (x < power_of_two(1 - small_bias)) return round_small_float(x * power_of_two(small_bias - 1 + MantissaBits));
  const uint32_t rebiased = bits - ((float_bias - small_bias) << float_mantissa_bits);
  // This adds one less than half a unit, plus the lowest kept bit, so an exact tie carries only
  // when that bit is odd.
  const uint32_t half_to_even = (1u << (dropped - 1)) - 1 + ((rebiased >> dropped) & 1);
  // A carry out of the mantissa correctly raises the exponent, but must not reach the infinity
  // code. With 6 mantissa bits, 65500 rounds to code 1984, which is infinity, and is held at 1983,
  // or 65024.
  return std::min((rebiased + half_to_even) >> dropped, infinity - 1);
}

template <int MantissaBits>
float decode_small_float(uint32_t field) {
  // The mask drops neighbouring fields, so callers need only shift the word.
  const uint32_t mantissa = field & uint_max_of_width(MantissaBits);
  const int exponent = (field >> MantissaBits) & small_special_exponent;
  if (exponent == 0) return mantissa * power_of_two(1 - small_bias - MantissaBits);
  if (exponent == small_special_exponent) return std::bit_cast<float>(float_infinity | mantissa);
  return (mantissa | 1u << MantissaBits) * power_of_two(exponent - small_bias - MantissaBits);
}

}  // namespace

uint32_t float3_to_r11g11b10f(float red, float green, float blue) {
  return encode_small_float<6>(red) | encode_small_float<6>(green) << 11 | encode_small_float<5>(blue) << 22;
}

std::array<float, 3> r11g11b10f_to_float3(uint32_t word) {
  return {decode_small_float<6>(word), decode_small_float<6>(word >> 11), decode_small_float<5>(word >> 22)};
}

uint32_t float3_to_rgb9e5(float red, float green, float blue) {
  constexpr float largest = 65408.0f;
  constexpr uint32_t rounding_bit = 1u << (float_mantissa_bits - shared_mantissa_bits);
  const float rgb[] = {clamp_nan_low(red, 0.0f, largest), clamp_nan_low(green, 0.0f, largest),
                       clamp_nan_low(blue, 0.0f, largest)};
  // Rounding the largest mantissa may carry into its exponent.
  uint32_t top = std::bit_cast<uint32_t>(std::max({rgb[0], rgb[1], rgb[2]}));
  // Without this, 1.999 would get exponent 16 and a mantissa of 512, which overflows its 9 bits.
  // The carry makes the exponent 17 and the mantissa 256.
  top += top & rounding_bit;
  const int exponent = std::max(int(top >> float_mantissa_bits) - float_bias + small_bias + 1, 0);

  const float to_half_units = power_of_two(small_bias + shared_mantissa_bits + 1 - exponent);
  uint32_t word = uint32_t(exponent) << 3 * shared_mantissa_bits;
  // Scaling to half units, adding one and halving rounds to nearest, with ties upward. For 1.0 the
  // exponent is 16, the scaled value 512 and the mantissa 256.
  for (int i = 0; i < 3; ++i) word |= (uint32_t(rgb[i] * to_half_units) + 1) / 2 << i * shared_mantissa_bits;
  return word;
}

std::array<float, 3> rgb9e5_to_float3(uint32_t word) {
  const float scale = power_of_two(int(word >> 3 * shared_mantissa_bits) - small_bias - shared_mantissa_bits);
  const auto component = [&](int i) {
    return uint32_t((word >> i * shared_mantissa_bits) & uint_max_of_width(shared_mantissa_bits)) * scale;
  };
  return {component(0), component(1), component(2)};
}

}  // namespace brelind
