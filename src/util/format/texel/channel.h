// Converts the code of one channel of a plain format to and from a component: a float, a 32-bit integer (for pure
// integer channels) or an 8-bit unsigned normalized value. A code is the channel's bits, zero-extended.
#pragma once

#include <algorithm>
#include <limits>

#include "util/format/description.h"
#include "util/format/srgb.h"

namespace brelind {

enum class channel_kind { unorm, srgb, snorm, unsigned_integer, signed_integer, fixed, floating };

// The sRGB flag is tested first and overrides the channel's type. A type not named here counts as
// unsigned.
constexpr channel_kind kind_of(const format_channel& channel, bool srgb_encoded) {
  if (srgb_encoded) return channel_kind::srgb;
  if (channel.type == FORMAT_TYPE_FLOAT) return channel_kind::floating;
  if (channel.type == FORMAT_TYPE_FIXED) return channel_kind::fixed;
  if (channel.type == FORMAT_TYPE_SIGNED)
    return channel.normalized ? channel_kind::snorm : channel_kind::signed_integer;
  return channel.normalized ? channel_kind::unorm : channel_kind::unsigned_integer;
}

// The overloads of `decode` and `encode` are picked by the component's type, and `if constexpr`
// keeps only the branch of this kind. A code wider than 32 bits is held in 64 bits and its floats
// are doubles.
template <channel_kind Kind, unsigned Bits>
struct channel_codec {
  using enum channel_kind;
  using code = std::conditional_t<(Bits > 32), uint64_t, uint32_t>;
  using signed_code = std::make_signed_t<code>;
  using real = std::conditional_t<(Bits > 32), double, float>;

  static constexpr double fixed_one = 65536;
  // The range of an integer channel: -128 to 127 for 8 signed bits, 0 to 1023 for 10 unsigned
  // ones.
  static constexpr int64_t lowest = Kind == signed_integer ? int_min_of_width(Bits) : 0;
  static constexpr uint64_t highest = Kind == signed_integer ? int_max_of_width(Bits) : uint_max_of_width(Bits);

  // Moves the channel's sign bit to the top of the word and shifts back arithmetically, which
  // copies it downward. The 10-bit code 0x3ff becomes 0xffc00000 and then -1.
  static signed_code as_signed(code value) {
    constexpr unsigned spare = 8 * sizeof(code) - Bits;
    return signed_code(value << spare) >> spare;
  }

  static void decode(code value, float& out) {
    if constexpr (Kind == unorm) out = unorm_to_float<Bits>(value);
    // The table is indexed by 8-bit codes, so narrower ones are widened first: the 5-bit code 16
    // becomes 132.
    if constexpr (Kind == srgb) out = srgb8_to_linear_float_table[replicate_unorm_bits<Bits, 8>(value)];
    if constexpr (Kind == snorm) out = snorm_to_float<Bits>(as_signed(value));
    if constexpr (Kind == unsigned_integer) out = float(value);
    if constexpr (Kind == signed_integer) out = float(as_signed(value));
    if constexpr (Kind == fixed) out = float(as_signed(value) / fixed_one);
    if constexpr (Kind == floating) out = float(std::bit_cast<real>(value));
  }

  static void decode(code value, uint8_t& out) {
    if constexpr (Kind == unorm) out = rescale_unorm<Bits, 8>(value);
    if constexpr (Kind == srgb) out = srgb8_to_linear8_table[replicate_unorm_bits<Bits, 8>(value)];
    // Negative values become 0, and what is left has one bit less than the channel: 127 of an
    // 8-bit channel gives 255.
    if constexpr (Kind == snorm) out = rescale_unorm<Bits - 1, 8>(std::max(as_signed(value), 0));
    // An integer is taken at face value and limited to 1, so everything from 1 upward is full
    // intensity.
    if constexpr (Kind == unsigned_integer) out = value != 0 ? 255 : 0;
    if constexpr (Kind == signed_integer) out = as_signed(value) > 0 ? 255 : 0;
    if constexpr (Kind == fixed) out = float_to_unorm<8>(float(as_signed(value) / fixed_one));
    if constexpr (Kind == floating)
      out = round_small_float(float(clamp_nan_low<real>(std::bit_cast<real>(value), 0, 1) * 255));
  }

  // Only codes wider than 32 bits can be limited here. The signed overload extends the sign before
  // it clamps.
  static void decode(code value, uint32_t& out) { out = std::min<code>(value, UINT32_MAX); }
  static void decode(code value, int32_t& out) {
    out = std::clamp<signed_code>(as_signed(value), INT32_MIN, INT32_MAX);
  }

  // The encoders leave the sign of a negative code in the bits above the channel.

  static code encode(float x) {
    if constexpr (Kind == unorm) return float_to_unorm<Bits>(x);
    if constexpr (Kind == srgb) return linear_float_to_srgb8(x) >> (8 - Bits);
    if constexpr (Kind == snorm) return float_to_snorm<Bits>(x);
    // The product is a double, which holds both limits exactly, so values out of range saturate
    // and the conversion cannot overflow. A NaN gives the lowest value.
    if constexpr (Kind == fixed) return int32_t(clamp_nan_low<double>(x * fixed_one, INT32_MIN, INT32_MAX));
    if constexpr (Kind == floating) return std::bit_cast<code>(real{x});
    if constexpr (Kind == unsigned_integer || Kind == signed_integer) {
      // As a float, the highest 32-bit value rounds up to 2^32, which no longer fits. Multiplied
      // by the largest float below 1 it becomes 2^32 - 256, which does. Narrower channels need no
      // such margin and are rounded, not truncated.
      constexpr float below_one = 1 - std::numeric_limits<float>::epsilon() / 2;
      if constexpr (Bits < 32) return round_small_float(clamp_nan_low<float>(x, lowest, highest));
      return int64_t(clamp_nan_low<float>(x, lowest, float(highest) * below_one));
    }
  }

  static code encode(uint8_t value) {
    if constexpr (Kind == unorm) return rescale_unorm<8, Bits>(value);
    if constexpr (Kind == srgb) return linear8_to_srgb8_table[value] >> (8 - Bits);
    if constexpr (Kind == snorm) return rescale_unorm<8, Bits - 1>(value);
    // Only 255 stands for a whole 1; every smaller value truncates to 0.
    if constexpr (Kind == unsigned_integer || Kind == signed_integer) return value == 255;
    if constexpr (Kind == fixed || Kind == floating) return encode(unorm_to_float<8>(value));
  }

  static code encode(uint32_t value) { return std::min<code>(value, highest); }
  static code encode(int32_t value) {
    // The upper limit must fit `signed_code`: 0xffffffff of a 32-bit unsigned channel would turn
    // into -1. For unsigned channels `lowest` is 0, so negative input becomes 0.
    return std::clamp<signed_code>(value, lowest, std::min<uint64_t>(highest, INT32_MAX));
  }
};

}  // namespace brelind
