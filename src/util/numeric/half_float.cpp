#include "util/numeric/half_float.h"

#include <algorithm>

#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned float_mantissa_bits = 23;
constexpr unsigned dropped_bits = float_mantissa_bits - half_mantissa_bits;
constexpr int float_special_exponent = 255;
// The exponent field, as a float has it, of the smallest normal half.
constexpr int min_normal_exponent = 127 - 14;

enum class rounding { nearest_even, toward_zero };

template <rounding Mode>
uint16_t narrow(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = bits >> 16 & half_sign_bit;
  const int exponent = int(extract_bits(bits, float_mantissa_bits, 8));
  const uint32_t mantissa = extract_bits(bits, 0, float_mantissa_bits);
  if (exponent == float_special_exponent)
    return uint16_t(sign | half_infinity | (mantissa ? std::max(mantissa >> dropped_bits, 1u) : 0));

  // A denormal result loses more bits. Once all are lost, including the one that rounds, the result is zero.
  const unsigned shift = dropped_bits + unsigned(std::max(min_normal_exponent - exponent, 0));
  if (shift > float_mantissa_bits + 1) return uint16_t(sign);
  uint32_t significand = mantissa | bit(float_mantissa_bits);
  if (Mode == rounding::nearest_even) significand += bit_mask(shift - 1) + (significand >> shift & 1);

  // The leading one, and any carry from rounding, are added into the exponent field.
  const uint32_t exponent_field = uint32_t(std::max(exponent - min_normal_exponent, 0)) << half_mantissa_bits;
  const uint32_t limit = Mode == rounding::nearest_even ? half_infinity : half_max;
  return uint16_t(sign | std::min(exponent_field + (significand >> shift), limit));
}

}  // namespace

uint16_t float_to_half(float value) { return narrow<rounding::nearest_even>(value); }

uint16_t float_to_half_rtz(float value) { return narrow<rounding::toward_zero>(value); }

uint16_t unorm16_to_half(uint16_t value) { return float_to_half_rtz(float(value) * 0x1p-16f); }

}  // namespace brelind
