// The conversions between integers and floating-point state of the GL specification: integer colours given to
// setters, and floating-point state read through integer queries. The integer results saturate.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "khronos/gl.h"

namespace brelind {

// A signed normalised integer: the range of GLint maps onto [-1, 1].
inline float int_to_colour(GLint value) { return float((2.0 * value + 1) / std::numeric_limits<uint32_t>::max()); }

template <class Int>
Int saturating_round(double value) {
  constexpr double low = double(std::numeric_limits<Int>::min()), high = double(std::numeric_limits<Int>::max());
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= low) return std::numeric_limits<Int>::min();
  if (rounded >= high) return std::numeric_limits<Int>::max();
  return Int(rounded);
}

inline GLint round_to_int(double value) { return saturating_round<GLint>(value); }

// A colour or other normalised value, for an integer query: scaled by the largest integer in double precision and
// truncated toward zero, so that 0.5 reads 1073741823; saturated.
template <class Int = GLint>
Int colour_to_int(double value) {
  constexpr double low = double(std::numeric_limits<Int>::min()), high = double(std::numeric_limits<Int>::max());
  const double scaled = std::trunc(value * high);
  if (std::isnan(scaled)) return 0;
  if (scaled <= low) return std::numeric_limits<Int>::min();
  if (scaled >= high) return std::numeric_limits<Int>::max();
  return Int(scaled);
}

// 16.16 fixed point has 16 fraction bits.
inline constexpr float FIXED_ONE = 65536;

// A fixed-point result: the value scaled in single precision, truncated toward zero and saturated.
inline GLfixed real_to_fixed(double value) {
  const double scaled = std::trunc(float(value) * FIXED_ONE);
  if (std::isnan(scaled)) return 0;
  if (scaled >= double(std::numeric_limits<GLfixed>::max())) return std::numeric_limits<GLfixed>::max();
  if (scaled <= double(std::numeric_limits<GLfixed>::min())) return std::numeric_limits<GLfixed>::min();
  return GLfixed(scaled);
}

}  // namespace brelind
