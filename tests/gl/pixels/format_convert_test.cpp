/*
 * Checks pixel conversion at three levels: single channels, the swizzles that stand for base
 * formats, and whole rectangles between formats. Channel results are compared with the formulas
 * worked out in double precision by scale_of, read_value and exact_value, and with a table of
 * exact bit patterns where rounding or clamping decides the answer. format_convert is compared
 * with fixed bytes for array layouts, and with the unpack and pack routines for pairs of formats
 * from the description table. Random input comes from generators with fixed seeds, so a failure
 * can be repeated.
 */
#include "gl/pixels/format_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "gl/formats/format_info.h"
#include "gl/pixels/swizzle_convert.h"
#include "gl/records/context/errors.h"
#include "util/format/rect.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

using enum array_type;

// Gives the integer that stands for 1.0: 255 for normalised u8 and 127 for s8, since the sign
// takes one bit. Floats and plain integers are not scaled, so they get 1.
double scale_of(array_type type, bool normalized) {
  return normalized && !array_type_is_float(type) ? bit_mask(8 * array_type_bytes(type) - array_type_is_signed(type))
                                                  : 1;
}

// Reads one channel as a double, which holds each of these types exactly. The address may be odd,
// hence the unaligned loads and the memcpy. Narrow integers fill the low bytes of a zeroed word
// and are sign-extended from their own width if the type is signed.
double read_value(const uint8_t* at, array_type type) {
  if (type == f32) return load_unaligned<float>(at);
  if (type == f16) return half_to_float(load_unaligned<uint16_t>(at));
  uint32_t bits = 0;
  memcpy(&bits, at, array_type_bytes(type));
  return array_type_is_signed(type) ? sign_extend(bits, 8 * array_type_bytes(type)) : bits;
}

// The conversion formulas of OpenGL 4.5, section 2.3.5, before rounding.
double exact_value(double value, array_type from, array_type to, bool normalized) {
  value /= scale_of(from, normalized);
  // A signed type has one value below -1: -128 / 127 in s8 is clamped to -1, as -127 is.
  if (normalized && !array_type_is_float(from)) value = std::max(value, -1.0);
  if (array_type_is_float(to)) return value;
  // A plain signed type reaches one lower than a normalised one: -128 against -127 for s8.
  // Unsigned types stop at 0.
  const double highest = scale_of(to, true), lowest = array_type_is_signed(to) ? -highest - !normalized : 0;
  // Plain integers drop the fraction, while normalised results stay unrounded for the caller to
  // compare within a tolerance. NaN is taken out first, as clamping would not turn it into 0.
  return std::isnan(value) ? 0 : std::clamp(normalized ? value * highest : std::trunc(value), lowest, highest);
}

TEST(swizzle_and_convert, follows_the_formulas) {
  // 1003 is not a multiple of 4, so a loop that handles four or more pixels at once is left with a
  // remainder.
  constexpr unsigned count = 1003;
  // Three channels of up to 4 bytes make 12 bytes a pixel. The extra byte in front puts the pixels
  // at an unaligned address.
  std::vector<uint8_t> source(1 + count * 12);
  std::ranges::generate(source, std::mt19937(1));
  // The random bytes begin with chosen patterns: the ends of the signed and unsigned ranges at
  // several widths, and the floats 1, -128 and -1.
  const uint32_t edges[] = {0,          0xffffffff, 0x7fffffff, 0x80000000, 0x7f7f7fff,
                            0x80808000, 0x3f800000, 0xc3000000, 0xbf800000};
  memcpy(&source[1], edges, sizeof edges);
  for (array_type from : {u8, u16, u32, s8, s16, s32, f16, f32})
    for (array_type to : {u8, u16, u32, s8, s16, s32, f16, f32})
      for (bool normalized : {false, true}) {
        SCOPED_TRACE(testing::Message() << int(from) << " to " << int(to) << ", normalized " << normalized);
        const unsigned in = array_type_bytes(from), out = array_type_bytes(to);
        std::vector<uint8_t> result(count * 4 * out);
        // The source has three channels, so w is absent and reads as 0. The result holds z, 0, one
        // and x in that order, and the loop below checks the two channels that carry data against
        // source channels 2 and 0.
        swizzle_and_convert(result.data(), to, 4, &source[1], from, 3, make_swizzle("zw1x"), normalized, count);
        for (unsigned i = 0; i < count; ++i) {
          const auto channel = [&](unsigned c) { return read_value(&result[(4 * i + c) * out], to); };
          ASSERT_EQ(channel(1), 0);
          // One is written in the units of the target: 255 for normalised u8, but 1 for plain u8
          // or a float.
          ASSERT_EQ(channel(2), scale_of(to, normalized));
          for (auto [c, source_channel] : {std::pair{0, 2}, {3, 0}}) {
            const double expected =
                exact_value(read_value(&source[1 + (3 * i + source_channel) * in], from), from, to, normalized);
            // No tolerance fits infinity or NaN, and 65504 is the largest finite half. The table
            // in the next test covers such values.
            if (!std::isfinite(expected) || (to == f16 && std::abs(expected) > 65504)) continue;
            // Rounding to a half is off by at most 1/2048 of the value, or by 2^-25 near zero,
            // which is half of the smallest step. Plain integers get a tolerance of 0, because
            // truncation has just one right answer. Normalised integers may be 1 off, or 2 if
            // signed.
            const double tolerance = to == f16   ? std::abs(expected) / 2000 + 0x1p-25
                                     : to == f32 ? std::abs(expected) * 2e-7
                                                 : normalized * (array_type_is_signed(to) ? 2 : 1);
            ASSERT_NEAR(channel(c), expected, tolerance) << i;
          }
        }
      }
}

// The exact results at the edges, where a formula that is only close gives a value one step off.
TEST(swizzle_and_convert, gives_the_exact_values_at_the_edges) {
  const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
  // Normalised integers are rescaled and rounded to nearest. The u16 value 32768 gives 32768 * 255
  // / 65535 = 127.502, so 128 in u8; the s8 value 64 gives 64 * 255 / 127 = 128.504, so 129. The
  // s16 value 200 gives 0.775, so 1 in s8, where a shift by 8 bits would give 0. For halves, 65520
  // lies midway between 65504 and 65536 and becomes infinity, and 2^-25 lies midway between 0 and
  // the smallest half and becomes 0.
  const struct {
    array_type from, to;
    bool normalized;
    uint32_t value, expected;  // bit patterns, in the low bytes
  } cases[] = {
      {u16, u8, true, 32768, 128},
      {s8, u8, true, 64, 129},
      {s8, u8, true, 0xff, 0},
      {s16, u8, false, 300, 255},
      {f32, u8, true, bits(0.5f), 128},
      {f32, u8, false, bits(0.99f), 0},
      {u8, u16, true, 0x80, 0x8080},
      {s8, u16, true, 64, 33026},
      {s16, u16, true, 16384, 32769},
      {u32, u16, true, 0x80000000, 32768},
      {u8, u32, true, 1, 0x01010101},
      {s8, u32, true, 1, 0x02040810},
      {s32, u32, true, 1, 2},
      {f32, u32, true, 0x3f7fffff, 4294967040},
      {f32, u32, false, bits(4294967296.0f), 0xffffffff},
      {f16, u32, false, 0x7c00, 0xffffffff},
      {u8, s8, true, 2, 1},
      {u16, s8, true, 32768, 64},
      {s16, s8, true, 0x8000, 0x81},
      {s16, s8, true, 0x8001, 0x81},
      {s16, s8, true, 200, 1},
      {s32, s8, true, 0x80000000, 0x81},
      {f32, s8, true, bits(-0.5f), 0xc0},
      {u8, s16, true, 1, 128},
      {s8, s16, true, 0x80, 0x8001},
      {s8, s16, true, 0x81, 0x8001},
      {s8, s16, true, 0xff, 0xfefe},
      {u8, s32, true, 1, 8421504},
      {s8, s32, true, 0x80, 0x80000001},
      {s8, s32, true, 0x81, 0x80000001},
      {s8, s32, true, 0xff, uint32_t(-16909320)},
      {s16, s32, true, 0xffff, uint32_t(-65538)},
      {u32, s32, true, 0xfffffffe, 0x7fffffff},
      {f32, s32, true, bits(-1.0f), 0x80000001},
      {f32, s32, true, bits(-2.0f), 0x80000001},
      {f32, s32, false, bits(-2147483648.0f), 0x80000000},
      {u8, f16, true, 128, 0x3804},
      {u16, f16, false, 65520, 0x7c00},
      {s32, f16, false, uint32_t(-65520), 0xfc00},
      {s8, f16, true, 0x81, 0xbc00},
      {f32, f16, true, bits(0x1p-25f), 0},
      {u8, f32, true, 128, 0x3f008081},
      {s8, f32, true, 0x81, bits(-1.0f)},
      {f32, f32, false, 0xffc12345, 0xffc12345},
      // GL's formulas, where shifting and replicating bits would be a step off: between signed normalised widths the
      // value rounds through its fraction, both of the lowest values stand for -1, and a widened magnitude rounds.
      {s16, s8, true, 0xffff, 0},
      {s32, s8, true, 0xffffffff, 0},
      {s32, s8, true, 0x80000001, 0x81},
      {s32, s16, true, 0xffffffff, 0},
      {s16, s32, true, 0x8001, 0x80000001},
      {s8, u16, true, 22, 11353},
      {s8, u32, true, 5, 169093201},
      // Floats saturate at the lowest value of a plain signed type, and a NaN becomes 0 in every signed type.
      {f32, s8, false, bits(-200.0f), 0x80},
      {f32, s8, true, bits(-200.0f), 0x81},
      {f32, s8, false, 0x7fc00000, 0},
      {f32, s8, true, 0x7fc00000, 0},
      {f16, s8, false, 0x7e00, 0},
      {f32, s16, false, bits(-40000.0f), 0x8000},
      {f32, s16, false, 0xffc00000, 0},
      {f32, s32, false, bits(-3e9f), 0x80000000},
      {f32, s32, false, 0x7fc00000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << " to " << int(c.to) << ", normalized " << c.normalized << ", "
                                    << std::hex << c.value);
    // The word starts at zero and is compared whole, so a write past a narrow target channel would
    // be noticed as well.
    uint32_t result = 0;
    swizzle_and_convert(&result, c.to, 1, &c.value, c.from, 1, make_swizzle("x___"), c.normalized, 1);
    EXPECT_EQ(result, c.expected);
  }
}

// Channels whose content does not matter leave the layout unchanged, so the row is copied as it is.
TEST(swizzle_and_convert, copies_channels_that_do_not_matter) {
  const std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> copy(row.size());
  swizzle_and_convert(copy.data(), u8, 4, row.data(), u8, 4, make_swizzle("xy__"), true, 2);
  EXPECT_EQ(copy, row);
  // Widening must treat the unmarked channels in place too: each byte b becomes b * 257, so 2
  // turns into 0x0202 although its letter is an underscore.
  std::vector<uint16_t> wide(row.size());
  swizzle_and_convert(wide.data(), u16, 4, row.data(), u8, 4, make_swizzle("x_z_"), true, 2);
  EXPECT_EQ(wide, (std::vector<uint16_t>{0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606, 0x0707, 0x0808}));
}

TEST(swizzle_and_convert, works_in_place) {
  std::vector<uint8_t> row(3 * 40), copy(row.size());
  std::ranges::generate(row, std::mt19937(1));
  swizzle_and_convert(copy.data(), u8, 3, row.data(), u8, 3, make_swizzle("zyx_"), true, 40);
  // Source and destination are the same bytes, and red and blue trade places. A pixel therefore
  // has to be read in full before it is written; the separate copy made first tells what the
  // result should be.
  swizzle_and_convert(row.data(), u8, 3, row.data(), u8, 3, make_swizzle("zyx_"), true, 40);
  EXPECT_EQ(row, copy);
}

// The rebase swizzle gives converted RGBA the meaning of a base format; none is needed for the orders of RGBA.
TEST(format_rgba_swizzle, reads_each_base_format_from_rgba) {
  // A null string means that no swizzle is returned. Otherwise a letter picks a channel of the
  // converted RGBA and a digit is a constant, so GL_LUMINANCE spreads red over three channels and
  // sets alpha to one.
  const std::pair<GLenum, const char*> cases[] = {
      {GL_RGBA, nullptr}, {GL_BGRA, nullptr},       {GL_ABGR_EXT, nullptr},       {GL_RGBA_INTEGER, nullptr},
      {GL_RGB, "xyz1"},   {GL_BGR, "xyz1"},         {GL_RGB_INTEGER, "xyz1"},     {GL_RG, "xy01"},
      {GL_RED, "x001"},   {GL_RED_INTEGER, "x001"}, {GL_GREEN, "0y01"},           {GL_BLUE, "00z1"},
      {GL_ALPHA, "000w"}, {GL_LUMINANCE, "xxx1"},   {GL_LUMINANCE_ALPHA, "xxxw"}, {GL_INTENSITY, "xxxx"},
  };
  for (const auto& [base, letters] : cases) {
    const std::optional<swizzle4> swizzle = format_rgba_swizzle(base);
    ASSERT_EQ(swizzle.has_value(), letters != nullptr) << gl_enum_name(base);
    if (letters) {
      // The four letters go into a zeroed array of five characters, the same shape as a string
      // literal given to make_swizzle.
      char text[5] = {};
      std::memcpy(text, letters, 4);
      EXPECT_EQ(*swizzle, make_swizzle(text)) << gl_enum_name(base);
    }
  }
}

// Array layouts on either side: the shortcuts, the swap of red and blue, and a rebase between equal layouts.
TEST(format_convert, takes_array_layouts_on_either_side) {
  using bytes = std::vector<uint8_t>;
  const float floats[] = {1.0f, 0.5f, 0.0f, 0.25f};
  bytes float_bytes(sizeof floats);
  std::memcpy(float_bytes.data(), floats, sizeof floats);
  // Twelve bytes are three pixels, an odd number, so a loop that takes pixels in pairs has one
  // left at the end.
  const bytes rgba = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  // Among the expected bytes, the floats 0.5 and 0.25 become 127.5 and 63.75, rounded to 128 and
  // 64. The packed pixel 0x001f has full blue and a clear alpha bit, yet alpha comes out as 255
  // because the GL_RGB base replaces it. The sRGB pair merely changes order, with no decoding
  // between.
  const struct {
    const char* what;
    format_code to, from;
    GLenum base;
    bytes source, expected;
  } cases[] = {
      {"rgba to bgra, odd width",
       ARRAY_FORMAT_BGRA_UBYTE,
       ARRAY_FORMAT_RGBA_UBYTE,
       GL_RGBA,
       rgba,
       {30, 20, 10, 40, 70, 60, 50, 80, 110, 100, 90, 120}},
      {"a pixel format to bgra",
       ARRAY_FORMAT_BGRA_UBYTE,
       PIPE_FORMAT_R8G8B8A8_UNORM,
       GL_RGBA,
       rgba,
       {30, 20, 10, 40, 70, 60, 50, 80, 110, 100, 90, 120}},
      {"rgba to a bgra pixel format",
       PIPE_FORMAT_B8G8R8A8_UNORM,
       ARRAY_FORMAT_RGBA_UBYTE,
       GL_RGBA,
       rgba,
       {30, 20, 10, 40, 70, 60, 50, 80, 110, 100, 90, 120}},
      {"between sRGB pixel formats, as they are",
       PIPE_FORMAT_B8G8R8A8_SRGB,
       PIPE_FORMAT_R8G8B8A8_SRGB,
       GL_RGBA,
       rgba,
       {30, 20, 10, 40, 70, 60, 50, 80, 110, 100, 90, 120}},
      {"luminance between equal layouts",
       ARRAY_FORMAT_RGBA_UBYTE,
       ARRAY_FORMAT_RGBA_UBYTE,
       GL_LUMINANCE,
       rgba,
       {10, 10, 10, 255, 50, 50, 50, 255, 90, 90, 90, 255}},
      {"floats packed", PIPE_FORMAT_R8G8B8A8_UNORM, ARRAY_FORMAT_RGBA_FLOAT32, GL_RGBA, float_bytes, {255, 128, 0, 64}},
      {"rgb of a packed format, through bytes",
       ARRAY_FORMAT_RGBA_UBYTE,
       PIPE_FORMAT_B5G5R5A1_UNORM,
       GL_RGB,
       {0x1f, 0x00},
       {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    bytes result(c.expected.size(), 0xa5);
    const unsigned width = unsigned(c.expected.size() / format_get_bytes(c.to));
    // Both strides are 0, which is enough for a single row.
    format_convert(result.data(), c.to, 0, c.source.data(), c.from, 0, width, 1, format_rgba_swizzle(c.base));
    EXPECT_EQ(result, c.expected) << c.what;
  }
}

// Picks the table entries to test: those with a format and a name, in the linear RGB colour space,
// and one texel wide per block. Blocks that span several texels across are left out.
bool is_convertible(const format_description& desc) {
  return desc.format && format_get_name(desc.format) && desc.colorspace == FORMAT_COLORSPACE_RGB &&
         desc.block_width == 1;
}

// Whichever way is taken, the result is that of unpacking to RGBA and packing again.
TEST(format_convert, agrees_with_the_format_routines) {
  // The stride has room for 16 bytes a pixel and 3 more, so there is padding behind the row to
  // check, and the second row starts at an odd distance from the first.
  constexpr unsigned width = 7, height = 2, stride = width * 16 + 3;
  constexpr uint8_t untouched = 0xa5;
  using color = std::array<uint32_t, 4>;
  std::mt19937 random(1);
  for (const format_description& from : format_description_table) {
    if (!is_convertible(from)) continue;
    const bool integers = format_is_integer(from.format);
    color colors[height][width];
    for (auto& row : colors)
      for (color& texel : row)
        for (uint32_t& value : texel)
          value = integers ? random() % 300 : std::bit_cast<uint32_t>(random() % 1000 / 999.0f);
    uint8_t source[height][stride];
    format_pack_rect_rgba(from.format, source, stride, colors, sizeof colors[0], width, height);

    for (const format_description& to : format_description_table) {
      // Integer formats are paired with integer formats alone, and the others among themselves.
      if (!is_convertible(to) || format_is_integer(to.format) != integers) continue;
      // A base of GL_RGBA gives no swizzle, so about half of the pairs run without a rebase and
      // half as luminance.
      const std::optional<swizzle4> rebase = format_rgba_swizzle(random() % 2 ? GL_LUMINANCE : GL_RGBA);
      uint8_t result[height][stride], reference[stride];
      memset(result, untouched, sizeof result);
      // The destination is written upwards from its second row, so source row 1 ends up in
      // result[0]. That is why the reference below is made from source[1].
      format_convert(result[1], to.format, -ptrdiff_t{stride}, source, from.format, stride, width, height, rebase);
      ASSERT_EQ(result[0][width * to.block_bytes()], untouched);

      color expected[width], actual[width];
      format_unpack_rgba(from.format, expected, source[1], width);
      for (color& texel : expected) format_swizzle_color(&texel, &texel, rebase.value_or(identity_swizzle), integers);
      if (format_is_signed(from.format) && integers)
        for (color& texel : expected)
          for (uint32_t& value : texel) value = std::max<int32_t>(value, 0);
      format_pack_rgba(to.format, reference, expected, width);
      // The reference is packed and then unpacked again, so it has lost the same precision as the
      // result. Comparing channel values also ignores padding bits in the formats.
      format_unpack_rgba(to.format, expected, reference, width);
      format_unpack_rgba(to.format, actual, result[0], width);
      for (unsigned i = 0; i < 4 * width; ++i) {
        const uint32_t got = actual[i / 4][i % 4], wanted = expected[i / 4][i % 4];
        // Precision is capped at 8 bits even for wider targets, which allows for a conversion that
        // goes through bytes. The tolerance is just over one step of the channel: 1.01 / 31 for 5
        // bits, or 1.01 / 127 for 8 signed bits. Integers and channels absent from the target must
        // match exactly.
        const unsigned bits = std::min(format_component_bits(to.format, FORMAT_COLORSPACE_RGB, i % 4), 8u);
        if (integers || bits == 0)
          ASSERT_EQ(got, wanted) << from.name << " to " << to.name;
        else
          ASSERT_NEAR(std::bit_cast<float>(got), std::bit_cast<float>(wanted), 1.01 / bit_mask(bits - to.is_snorm))
              << from.name << " to " << to.name;
      }
    }
  }
}

}  // namespace
}  // namespace brelind
