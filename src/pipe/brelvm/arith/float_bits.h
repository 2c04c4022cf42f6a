// The fields of an IEEE 754 single, for emitters that take floats apart.
#pragma once

#include <cstdint>

namespace brelind::float_bits {

inline constexpr unsigned mantissa_size = 23, exponent_size = 8;
inline constexpr int exponent_bias = 127;
inline constexpr uint32_t mantissa_mask = 0x007fffff, exponent_mask = 0x7f800000, sign_mask = 0x80000000;
inline constexpr uint32_t quiet_nan_bit = 0x00400000;

}  // namespace brelind::float_bits
