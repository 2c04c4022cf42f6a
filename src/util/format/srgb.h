// The sRGB transfer function (IEC 61966-2-1): exact for single floats, and by table for 8-bit codes.
#pragma once

#include <array>
#include <cstdint>

#include "util/format/scalar.h"

namespace brelind {

extern const std::array<float, 256> srgb8_to_linear_float_table;
extern const std::array<uint8_t, 256> srgb8_to_linear8_table;
extern const std::array<uint8_t, 256> linear8_to_srgb8_table;

// Eight line segments for each power of two from 2^-13 to 1: the bias in the high half, the slope in the low half.
extern const std::array<uint32_t, 104> float_to_srgb8_table;

// Within 0.6 of the exact code.
inline uint8_t linear_float_to_srgb8(float x) {
  constexpr float lowest = 0x1p-13f, almost_one = 0x1.fffffep-1f;
  const uint32_t bits = std::bit_cast<uint32_t>(clamp_nan_low(x, lowest, almost_one));
  const uint32_t segment = float_to_srgb8_table[(bits - std::bit_cast<uint32_t>(lowest)) >> 20];
  const uint32_t position = (bits >> 12) & 0xff;
  return ((segment >> 16) * 512 + (segment & 0xffff) * position) >> 16;
}

// Both limit their argument to [0, 1].
float srgb_to_linear_float(float x);
float linear_to_srgb_float(float x);

}  // namespace brelind
