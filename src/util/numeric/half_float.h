// Conversions between single precision and IEEE 754 binary16, which is carried in a uint16_t.
// The thread's rounding and denormal modes do not affect them.
#pragma once

#include <bit>
#include <cstdint>

namespace brelind {

inline constexpr uint16_t half_sign_bit = 0x8000;
inline constexpr uint16_t half_one = 0x3C00;
inline constexpr uint16_t half_max = 0x7BFF;
inline constexpr uint16_t half_infinity = 0x7C00;
inline constexpr unsigned half_mantissa_bits = 10;

// To nearest, ties to even. A NaN stays a NaN and keeps the top of its payload.
uint16_t float_to_half(float value);
// Toward zero, so finite values never become infinite.
uint16_t float_to_half_rtz(float value);

// value / 65536, truncated.
uint16_t unorm16_to_half(uint16_t value);

// Exact.
constexpr float half_to_float(uint16_t half) {
  constexpr uint32_t exponent_rebias = (127 - 15) << 23;
  const uint32_t sign = uint32_t(half & half_sign_bit) << 16;
  const uint32_t magnitude = half & ~half_sign_bit;

  uint32_t bits = (magnitude << (23 - half_mantissa_bits)) + exponent_rebias;
  if (magnitude >= half_infinity)
    bits += exponent_rebias;  // twice the difference in bias takes exponent 31 to 255
  else if (magnitude >> half_mantissa_bits == 0)
    bits = std::bit_cast<uint32_t>(float(magnitude) * 0x1p-24f);
  return std::bit_cast<float>(sign | bits);
}

}  // namespace brelind
