// A table-driven base-2 logarithm, accurate to about 0.003: enough for choosing a level of detail.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace brelind {

inline constexpr unsigned log2_table_bits = 8;

// Entry i is log2(1 + i / 256). It is a constant, so there is nothing to initialise.
extern const std::array<float, (1 << log2_table_bits) + 1> log2_table;

// For positive, normal numbers.
inline float fast_log2(float value) {
  constexpr unsigned mantissa_bits = 23, dropped_bits = mantissa_bits - log2_table_bits;
  const auto bits = std::bit_cast<uint32_t>(value);
  const int exponent = int(bits >> mantissa_bits & 0xFF) - 127;
  const uint32_t mantissa = bits & ((1 << mantissa_bits) - 1);
  return float(exponent) + log2_table[(mantissa + (1 << (dropped_bits - 1))) >> dropped_bits];
}

}  // namespace brelind
