// Conversions of one value between floats and normalized integers, and between normalized integers of two widths.
// They are free of calls and of the C library's rounding functions, so that loops over them vectorise.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "util/numeric/bits.h"

namespace brelind {

// Unlike std::clamp, gives `low` for a NaN.
template <class T>
constexpr T clamp_nan_low(T x, T low, T high) {
  x = x > low ? x : low;
  return x < high ? x : high;
}

// To nearest, ties to even, for magnitudes below 2^22: adding 1.5 * 2^23 pushes the fraction out of the mantissa.
constexpr int32_t round_small_float(float x) {
  constexpr float shifter = 0x1.8p23f;
  return std::bit_cast<int32_t>(x + shifter) - std::bit_cast<int32_t>(shifter);
}

// The value nearest to value * max_to / max_from, which is what a conversion through a float gives. The divisor is odd,
// so that no value lies halfway.
template <unsigned From, unsigned To>
constexpr uint32_t rescale_unorm(uint32_t value) {
  if constexpr (From == To) {
    return value;
  } else if constexpr (From < To && To % From == 0) {
    return value * (uint_max_of_width(To) / uint_max_of_width(From));
  } else {
    using wide = std::conditional_t<(From + To > 32), uint64_t, uint32_t>;
    return (value * wide(uint_max_of_width(To)) + wide(uint_max_of_width(From) / 2)) / wide(uint_max_of_width(From));
  }
}

// Widens by repeating the bits from the top, as the block formats that define their expansion do. It differs from
// rescale_unorm by one for some values when To is not a multiple of From.
template <unsigned From, unsigned To>
constexpr uint32_t replicate_unorm_bits(uint32_t value) {
  static_assert(From <= To);
  uint32_t result = value << (To - From);
  for (unsigned filled = From; filled < To; filled *= 2) result |= result >> filled;
  return result;
}

template <unsigned Bits>
constexpr float unorm_to_float(uint32_t value) {
  if constexpr (Bits > 16)
    return float(value * (1.0 / uint_max_of_width(Bits)));
  else
    return float(int32_t(value)) * (1.0f / uint_max_of_width(Bits));
}

template <unsigned Bits>
constexpr float snorm_to_float(int32_t value) {
  const float x =
      Bits > 16 ? float(value * (1.0 / int_max_of_width(Bits))) : float(value) * (1.0f / int_max_of_width(Bits));
  return x > -1.0f ? x : -1.0f;
}

// Rounds up to 16 bits and truncates above.
template <unsigned Bits>
constexpr uint32_t float_to_unorm(float x) {
  x = clamp_nan_low(x, 0.0f, 1.0f);
  if constexpr (Bits > 16)
    return uint32_t(x * double(uint_max_of_width(Bits)));
  else
    return round_small_float(x * float(uint_max_of_width(Bits)));
}

template <unsigned Bits>
constexpr int32_t float_to_snorm(float x) {
  x = clamp_nan_low(x, -1.0f, 1.0f);
  if constexpr (Bits > 16)
    return int32_t(x * double(int_max_of_width(Bits)));
  else
    return round_small_float(x * float(int_max_of_width(Bits)));
}

}  // namespace brelind
