// A pixel layout that describes itself: one to four channels of one type. Most of the layouts that an application can
// name with a format and a type are of this kind, and many of them have no pipe_format.
#pragma once

#include <cstdint>

#include "util/format/description.h"
#include "util/numeric/bits.h"

namespace brelind {

// A pipe_format, or an encoded array_format.
using format_code = uint32_t;

// The low two bits are the logarithm of the size, the next is set for signed types and the last for floats.
enum class array_type : uint8_t { u8 = 0, u16 = 1, u32 = 2, s8 = 4, s16 = 5, s32 = 6, f16 = 13, f32 = 14 };

constexpr array_type make_array_type(unsigned bytes, bool is_signed, bool is_float) {
  return array_type(log2_floor(bytes) | is_signed << 2 | is_float << 3);
}
constexpr unsigned array_type_bytes(array_type type) { return 1u << (unsigned(type) & 3); }
constexpr bool array_type_is_signed(array_type type) { return type >= array_type::s8; }
constexpr bool array_type_is_float(array_type type) { return type >= array_type::f16; }

enum class array_base : uint8_t { color, depth, stencil };

struct array_format {
  array_type type;
  bool normalized;  // set for floats too: it is clear only for integers that stand for themselves
  uint8_t channels;
  swizzle4 swizzle;
  array_base base = array_base::color;

  static constexpr format_code marker = 1u << 31;
  static constexpr unsigned normalized_shift = 4, channels_shift = 5, swizzle_shift = 8, base_shift = 20;

  constexpr unsigned bytes() const { return channels * array_type_bytes(type); }

  constexpr format_code code() const {
    format_code word = marker | unsigned(type) | normalized << normalized_shift | channels << channels_shift |
                       unsigned(base) << base_shift;
    for (unsigned i = 0; i < 4; ++i) word |= swizzle[i] << (swizzle_shift + 3 * i);
    return word;
  }

  static constexpr array_format decode(format_code word) {
    const auto field = [&](unsigned shift, unsigned bits) { return uint8_t(extract_bits(word, shift, bits)); };
    const auto selector = [&](unsigned i) { return field(swizzle_shift + 3 * i, 3); };
    return {array_type(field(0, 4)),
            field(normalized_shift, 1) != 0,
            field(channels_shift, 3),
            {selector(0), selector(1), selector(2), selector(3)},
            array_base(field(base_shift, 2))};
  }
};

constexpr bool is_array_format(format_code code) { return code & array_format::marker; }

inline constexpr format_code ARRAY_FORMAT_RGBA_FLOAT32 =
    array_format{array_type::f32, true, 4, identity_swizzle}.code();
inline constexpr format_code ARRAY_FORMAT_RGBA_UBYTE = array_format{array_type::u8, true, 4, identity_swizzle}.code();
inline constexpr format_code ARRAY_FORMAT_BGRA_UBYTE =
    array_format{array_type::u8, true, 4, make_swizzle("zyxw")}.code();
inline constexpr format_code ARRAY_FORMAT_RGBA_UINT32 =
    array_format{array_type::u32, false, 4, identity_swizzle}.code();
inline constexpr format_code ARRAY_FORMAT_RGBA_INT32 = array_format{array_type::s32, false, 4, identity_swizzle}.code();

}  // namespace brelind
