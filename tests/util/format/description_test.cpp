/*
 * Checks the table that describes pixel formats, the queries that read it, and the routines that
 * copy, read and write rectangles of texels. The table tests count rows, probe which conversion
 * routines a format offers, and compare rows with strings spelled from their fields. The query
 * tests hold sample formats to fixed answers. The rectangle tests fill images in memory, run a
 * routine and compare the bytes with memmove or with texels worked out by hand. Test data is local
 * to each test, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "util/format/access.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

TEST(format_table, totals) {
  // The predicate gets the format value stored in a row, so rows without a name are skipped first:
  // an unused row holds PIPE_FORMAT_NONE there and would otherwise be asked about as if it were
  // NONE once more.
  const auto count = [](auto predicate) {
    return std::ranges::count_if(format_description_table,
                                 [&](auto& desc) { return desc.name && predicate(desc.format); });
  };
  EXPECT_EQ(count([](pipe_format) { return true; }), 442);
  EXPECT_EQ(count(format_is_plain), 301);
  // format_is_pure_uint also answers true for stencil formats such as PIPE_FORMAT_S8_UINT and
  // PIPE_FORMAT_X24S8_UINT, so depth and stencil formats are taken out again here.
  EXPECT_EQ(count([](pipe_format f) { return format_is_pure_uint(f) && !format_is_depth_or_stencil(f); }), 55);
  EXPECT_EQ(count(format_is_pure_sint), 47);
  EXPECT_EQ(count(format_is_depth_or_stencil), 13);
  EXPECT_EQ(count(format_is_srgb), 48);
  EXPECT_EQ(count(format_is_yuv), 33);
  EXPECT_EQ(count(format_is_block_compressed), 84);
}

// Which formats have which routines: a bit per slot, U0-U7 then P0-P6 then the fetch.
TEST(format_table, routines_by_kind_of_format) {
  // Builds the mask in the order of the array below, so inserting or moving an entry there shifts
  // the meaning of the expected strings. For example, "1..1....11.....1" says that
  // unpack_rgba_8unorm, unpack_rgba, pack_rgba_8unorm, pack_rgba_float and the fetch function are
  // present.
  const auto slots = [](pipe_format format) {
    const pixel_format_unpack_record& u = pixel_format_unpack_description(format);
    const pixel_format_pack_record& p = pixel_format_pack_description(format);
    const bool present[] = {bool(u.unpack_rgba_8unorm), bool(u.unpack_rgba_8unorm_rect),
                            bool(u.fetch_rgba_8unorm),  bool(u.unpack_rgba),
                            bool(u.unpack_rgba_rect),   bool(u.unpack_z_32unorm),
                            bool(u.unpack_z_float),     bool(u.unpack_s_8uint),
                            bool(p.pack_rgba_8unorm),   bool(p.pack_rgba_float),
                            bool(p.pack_z_32unorm),     bool(p.pack_z_float),
                            bool(p.pack_s_8uint),       bool(p.pack_rgba_uint),
                            bool(p.pack_rgba_sint),     bool(pixel_format_fetch_function(format))};
    std::string text;
    for (bool slot : present) text += slot ? '1' : '.';
    return text;
  };
  // Formats stored in blocks, such as DXT3 or YVYU, fill the _rect slots 1 and 4 where plain
  // colour formats fill 0 and 3. Pure integer formats have both integer packers and no byte
  // conversion. Formats without routines, like NV12 and the unused value 425, must still be safe
  // to look up, since the lambda reads their records before testing the pointers.
  const struct {
    pipe_format format;
    const char* slots;
  } rows[] = {{PIPE_FORMAT_NONE, "1..1....11.....1"},
              {PIPE_FORMAT_Z24_UNORM_S8_UINT_AS_R8G8B8A8, "1..1....11.....1"},
              {PIPE_FORMAT_R16G16B16A16_FLOAT, "1..1....11.....1"},
              {PIPE_FORMAT_R32_FIXED, "1..1....11.....1"},
              {PIPE_FORMAT_R8G8B8A8_UINT, "...1.........111"},
              {PIPE_FORMAT_R64_SINT, "...1.........111"},
              {PIPE_FORMAT_Z16_UNORM, ".....11...11...."},
              {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, ".....111..111..."},
              {PIPE_FORMAT_X32_S8X24_UINT, ".......1....1..."},
              {PIPE_FORMAT_Z16_UNORM_S8_UINT, "................"},
              {PIPE_FORMAT_YVYU, ".1..1...11.....1"},
              {PIPE_FORMAT_R11G11B10_FLOAT, "1..1....11.....1"},
              {PIPE_FORMAT_R8G8Bx_SNORM, "1..1....11.....1"},
              {PIPE_FORMAT_DXT3_SRGBA, ".11.1...11.....1"},
              {PIPE_FORMAT_LATC2_UNORM, ".11.1...11.....1"},
              {PIPE_FORMAT_FXT1_RGB, ".1..1...11.....1"},
              {PIPE_FORMAT_BPTC_SRGBA, ".1..1...11.....1"},
              {PIPE_FORMAT_ETC1_RGB8, ".1..1..........1"},
              {PIPE_FORMAT_ETC2_RGBA8, "................"},
              {PIPE_FORMAT_ASTC_8x5, "................"},
              {PIPE_FORMAT_UNUSED_425, "................"},
              {PIPE_FORMAT_NV12, "................"}};
  for (const auto& row : rows) EXPECT_EQ(slots(row.format), row.slots) << format_name(row.format);
  for (const format_description& desc : format_description_table) {
    // Characters 0 to 4 are the colour unpackers and 5 to 7 the depth and stencil ones, so these
    // two checks together keep a format from offering both kinds.
    if (desc.colorspace == FORMAT_COLORSPACE_ZS) EXPECT_EQ(slots(desc.format).substr(0, 5), ".....") << desc.name;
    if (desc.is_color()) EXPECT_EQ(slots(desc.format).substr(5, 3), "...") << desc.name;
  }
}

TEST(format_table, srgb_counterparts_pair_up) {
  for (const format_description& desc : format_description_table) {
    if (desc.colorspace != FORMAT_COLORSPACE_SRGB) continue;
    EXPECT_NE(format_to_linear(desc.format), PIPE_FORMAT_NONE) << desc.name;
    EXPECT_EQ(format_to_srgb(format_to_linear(desc.format)), desc.format) << desc.name;
    // Plain formats must also keep their channel order across the pair, so a BGR format cannot be
    // matched with an RGB one.
    if (desc.layout == FORMAT_LAYOUT_PLAIN)
      EXPECT_EQ(pixel_format_description(format_to_linear(desc.format)).swizzle, desc.swizzle) << desc.name;
  }
  // The round trip in the loop would also hold for a consistent pairing of the wrong compressed
  // formats. These lines fix who the partner is.
  EXPECT_EQ(format_to_linear(PIPE_FORMAT_R8G8B8_SRGB), PIPE_FORMAT_R8G8B8_UNORM);
  EXPECT_EQ(format_to_linear(PIPE_FORMAT_B8G8R8_SRGB), PIPE_FORMAT_B8G8R8_UNORM);
  EXPECT_EQ(format_to_linear(PIPE_FORMAT_DXT5_SRGBA), PIPE_FORMAT_DXT5_RGBA);
  EXPECT_EQ(format_to_linear(PIPE_FORMAT_ETC2_SRGB8), PIPE_FORMAT_ETC2_RGB8);
  EXPECT_EQ(format_to_linear(PIPE_FORMAT_R8G8B8A8_SRGB), PIPE_FORMAT_R8G8B8A8_UNORM);
}

// A row sits at its own value and is named by it; the unused values have empty rows.
TEST(format_table, rows_are_indexed_and_named_by_their_value) {
  for (size_t value = 0; value < format_description_table.size(); ++value) {
    const format_description& desc = format_description_table[value];
    if (value == PIPE_FORMAT_UNUSED_425 || value == PIPE_FORMAT_UNUSED_426) {
      // The failure message prints the number, because such a row has no name. Its format field is
      // PIPE_FORMAT_NONE and not the index, so the loop has to continue before the index check
      // below.
      EXPECT_EQ(std::tuple(desc.format, desc.name, desc.short_name, desc.block_bits, desc.channel_count),
                std::tuple(PIPE_FORMAT_NONE, nullptr, nullptr, 0u, 0u))
          << value;
      continue;
    }
    // This has to end the test on failure: the lines after it build a std::string from the name,
    // which is undefined for a null pointer.
    ASSERT_NE(desc.name, nullptr) << value;
    EXPECT_EQ(desc.format, value) << desc.name;
    // Dropping the 12 characters of the prefix and lowering the rest turns
    // PIPE_FORMAT_R8SG8SB8UX8U_NORM into r8sg8sb8ux8u_norm, the short name its row must carry.
    std::string expected = std::string(desc.name).substr(std::strlen("PIPE_FORMAT_"));
    std::ranges::transform(expected, expected.begin(), [](char c) { return std::tolower(c); });
    EXPECT_EQ(desc.short_name, expected) << desc.name;
  }
  // The link is stored on both partners, so the 48 sRGB formats of the totals test and their 48
  // linear ones give 96 rows. Adding an sRGB format changes the numbers in both tests.
  const auto paired = std::ranges::count_if(format_description_table, [](const format_description& desc) {
    return desc.srgb_counterpart != PIPE_FORMAT_NONE;
  });
  EXPECT_EQ(paired, 2 * 48);
  EXPECT_EQ(pixel_format_description(PIPE_FORMAT_R8G8B8A8_UNORM).srgb_counterpart, PIPE_FORMAT_R8G8B8A8_SRGB);
  // This row has the four unsigned normalized bytes of an ordinary 32-bit colour format, yet it
  // must stay without an sRGB partner.
  EXPECT_EQ(pixel_format_description(PIPE_FORMAT_Z24_UNORM_S8_UINT_AS_R8G8B8A8).srgb_counterpart, PIPE_FORMAT_NONE);
}

TEST(format_table, rows_follow_from_names) {
  // Writes a row as text: short name, block bits, one word per channel, swizzle, then the flags
  // that are set. A channel word is a type letter, n for normalized or i for pure integer, the
  // size and the shift, so ui2:30 is a two-bit unsigned pure integer that starts at bit 30. The
  // letter strings are indexed by enumerator values, so reordering the type or swizzle constants
  // changes the text.
  const auto spell = [](const format_description& desc) {
    // The parentheses matter: short_name is a character pointer, and adding a character to it
    // directly would move the pointer instead of appending a space.
    std::string text = desc.short_name + (' ' + std::to_string(desc.block_bits));
    for (unsigned i = 0; i < desc.channel_count; ++i) {
      const format_channel& c = desc.channel[i];
      text += std::string(" ") + "xusif"[c.type] +
              (c.normalized     ? "n"
               : c.pure_integer ? "i"
                                : "") +
              std::to_string(c.size) + ':' + std::to_string(c.shift);
    }
    text += ' ';
    for (uint8_t selector : desc.swizzle) text += "xyzw01_"[selector];
    return text + (desc.is_array ? " array" : "") + (desc.is_bitmask ? " bitmask" : "") +
           (desc.is_mixed ? " mixed" : "") + (desc.is_unorm ? " unorm" : "") + (desc.is_snorm ? " snorm" : "");
  };
  // In the first row, zyx1 means that red comes from channel 2 at bit 16, green from channel 1 and
  // blue from channel 0, while alpha reads as one because the fourth channel is padding. In
  // r8sg8sb8ux8u_norm, signed and unsigned channels together make the row mixed and rule out both
  // unorm and snorm. NV12 has no channels, so its text goes from the block bits straight to the
  // swizzle.
  const std::pair<pipe_format, const char*> rows[] = {
      {PIPE_FORMAT_B8G8R8X8_UNORM, "b8g8r8x8_unorm 32 un8:0 un8:8 un8:16 x8:24 zyx1 array bitmask unorm"},
      {PIPE_FORMAT_A2R10G10B10_UNORM, "a2r10g10b10_unorm 32 un2:0 un10:2 un10:12 un10:22 yzwx bitmask unorm"},
      {PIPE_FORMAT_I16_FLOAT, "i16_float 16 f16:0 xxxx array"},
      {PIPE_FORMAT_S8_UINT_Z24_UNORM, "s8_uint_z24_unorm 32 ui8:0 un24:8 yx__ bitmask mixed unorm"},
      {PIPE_FORMAT_X32_S8X24_UINT, "x32_s8x24_uint 64 x32:0 ui8:32 x24:40 _y__"},
      {PIPE_FORMAT_R8SG8SB8UX8U_NORM, "r8sg8sb8ux8u_norm 32 sn8:0 sn8:8 un8:16 x8:24 xyz1 bitmask mixed"},
      {PIPE_FORMAT_LATC2_SNORM, "latc2_snorm 128 x128:0 xxxy snorm"},
      {PIPE_FORMAT_R9G9B9E5_FLOAT, "r9g9b9e5_float 32 f9:0 f9:9 f9:18 x5:27 xyz1"},
      {PIPE_FORMAT_NV12, "nv12 0 xyzw unorm"},
      // Neither 24 nor 64 bits make a bitmask, nor do float channels; every real channel must be unsigned for unorm.
      {PIPE_FORMAT_R8G8B8_UNORM, "r8g8b8_unorm 24 un8:0 un8:8 un8:16 xyz1 array unorm"},
      {PIPE_FORMAT_R16G16B16A16_UNORM, "r16g16b16a16_unorm 64 un16:0 un16:16 un16:32 un16:48 xyzw array unorm"},
      {PIPE_FORMAT_R32_UNORM, "r32_unorm 32 un32:0 x001 array bitmask unorm"},
      {PIPE_FORMAT_R32_FLOAT, "r32_float 32 f32:0 x001 array"},
      {PIPE_FORMAT_R10G10B10A2_UINT, "r10g10b10a2_uint 32 ui10:0 ui10:10 ui10:20 ui2:30 xyzw bitmask"},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, "z24_unorm_s8_uint 32 un24:0 ui8:24 xy__ bitmask mixed unorm"},
      {PIPE_FORMAT_Z16_UNORM_S8_UINT, "z16_unorm_s8_uint 24 un16:0 ui8:16 xy__ mixed unorm"},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, "z32_float_s8x24_uint 64 f32:0 ui8:32 x24:40 xy__ mixed"},
      {PIPE_FORMAT_S8_UINT, "s8_uint 8 ui8:0 _x__ array bitmask"},
      {PIPE_FORMAT_R5SG5SB6U_NORM, "r5sg5sb6u_norm 16 sn5:0 sn5:5 un6:10 xyz1 bitmask mixed"},
      {PIPE_FORMAT_L8A8_UNORM, "l8a8_unorm 16 un8:0 un8:8 xxxy array bitmask unorm"},
      {PIPE_FORMAT_A8_UNORM, "a8_unorm 8 un8:0 000x array bitmask unorm"},
      {PIPE_FORMAT_BPTC_RGB_FLOAT, "bptc_rgb_float 128 x128:0 xyz1"},
      // The two rows that no name spells out.
      {PIPE_FORMAT_NONE, "none 8 u8:0 x001 array bitmask"},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT_AS_R8G8B8A8,
       "z24_unorm_s8_uint_as_r8g8b8a8 32 un8:0 un8:8 un8:16 un8:24 xyzw array bitmask unorm"}};
  for (const auto& [format, expected] : rows) EXPECT_EQ(spell(pixel_format_description(format)), expected);
  // Partial blocks count as whole ones: a depth of 11 in blocks 5 deep needs 3 layers.
  EXPECT_EQ(format_blocks_z(PIPE_FORMAT_ASTC_6x6x5_SRGB, 11), 3);
  // 21 texels in blocks 10 wide take 3 blocks of 16 bytes, hence 48.
  EXPECT_EQ(format_stride(PIPE_FORMAT_ASTC_10x5, 21), 48);
}

TEST(format_queries, relatives) {
  const auto copies = [](pipe_format from, pipe_format to) {
    return format_copy_compatible(pixel_format_description(from), pixel_format_description(to));
  };
  // Compatibility has a direction. Alpha may be copied into a padding channel, but padding copied
  // into a real alpha channel would be read as alpha, so the swapped pair fails.
  EXPECT_TRUE(copies(PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8X8_UNORM));
  EXPECT_FALSE(copies(PIPE_FORMAT_R8G8B8X8_UNORM, PIPE_FORMAT_R8G8B8A8_UNORM));
  EXPECT_FALSE(copies(PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8A8_SRGB));
  EXPECT_FALSE(copies(PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8A8_UINT));
  EXPECT_EQ(format_luminance_to_red(PIPE_FORMAT_L16A16_FLOAT), PIPE_FORMAT_R16A16_FLOAT);
  EXPECT_EQ(format_luminance_to_red(PIPE_FORMAT_LATC2_SNORM), PIPE_FORMAT_RGTC2_SNORM);
  EXPECT_EQ(format_intensity_to_red(PIPE_FORMAT_I8_UINT), PIPE_FORMAT_R8_UINT);
  // Unsigned 8-bit data that is neither normalized nor pure integer is the scaled format.
  EXPECT_EQ(format_of_array(FORMAT_TYPE_UNSIGNED, 8, 1, false, false), PIPE_FORMAT_R8_USCALED);
}

TEST(format_queries, predicates_follow_the_first_real_channel_and_the_swizzle) {
  using predicate = bool (*)(pipe_format);
  // The near misses carry the rules. X24S8_UINT is pure integer because its padding is skipped,
  // while Z24_UNORM_S8_UINT is judged by its normalized depth channel. NONE has an unsigned
  // channel that is neither normalized nor pure, and still must not count as scaled.
  // R9G9B9E5_FLOAT and R8G8B8_UNORM share the swizzle xyz1, but the first also has a padding
  // channel, and it alone of the two is rgbx.
  const struct {
    predicate ask;
    const char* name;
    std::vector<pipe_format> yes, no;
  } cases[] = {
      {format_is_pure_integer,
       "pure integer",
       {PIPE_FORMAT_S8_UINT, PIPE_FORMAT_X24S8_UINT, PIPE_FORMAT_R8_SINT},
       {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_Z32_FLOAT, PIPE_FORMAT_R8_USCALED}},
      {format_is_pure_uint,
       "pure uint",
       {PIPE_FORMAT_S8_UINT, PIPE_FORMAT_X24S8_UINT},
       {PIPE_FORMAT_Z24_UNORM_S8_UINT}},
      {format_is_scaled, "scaled", {PIPE_FORMAT_R8_USCALED, PIPE_FORMAT_R32_SSCALED}, {PIPE_FORMAT_NONE}},
      {format_has_alpha,
       "alpha",
       {PIPE_FORMAT_A8_UNORM, PIPE_FORMAT_DXT1_RGBA},
       {PIPE_FORMAT_DXT1_RGB, PIPE_FORMAT_L8_UNORM, PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_UYVY}},
      {format_is_rgbx,
       "rgbx",
       {PIPE_FORMAT_B8G8R8X8_UNORM, PIPE_FORMAT_B5G5R5X1_UNORM, PIPE_FORMAT_R9G9B9E5_FLOAT},
       {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FORMAT_R8G8B8_UNORM}},
      {format_is_luminance, "luminance", {PIPE_FORMAT_LATC1_UNORM, PIPE_FORMAT_L8_SRGB}, {PIPE_FORMAT_I8_UNORM}},
      {format_is_luminance_alpha,
       "luminance alpha",
       {PIPE_FORMAT_LATC2_SNORM, PIPE_FORMAT_L4A4_UNORM},
       {PIPE_FORMAT_R8A8_UNORM}},
      {format_is_red_alpha, "red alpha", {PIPE_FORMAT_R8A8_UNORM, PIPE_FORMAT_R4A4_UNORM}, {PIPE_FORMAT_L8A8_UNORM}},
      {format_is_alpha, "alpha only", {PIPE_FORMAT_A16_FLOAT}, {PIPE_FORMAT_A8R8G8B8_UNORM}},
      {format_is_intensity, "intensity", {PIPE_FORMAT_I8_UNORM}, {PIPE_FORMAT_L8_UNORM}},
      {format_is_float, "float", {PIPE_FORMAT_R16_FLOAT, PIPE_FORMAT_Z32_FLOAT}, {PIPE_FORMAT_R8_UNORM}}};
  for (const auto& c : cases) {
    for (pipe_format format : c.yes) EXPECT_TRUE(c.ask(format)) << c.name << ": " << format_name(format);
    for (pipe_format format : c.no) EXPECT_FALSE(c.ask(format)) << c.name << ": " << format_name(format);
  }

  const auto copies = [](pipe_format from, pipe_format to) {
    return format_copy_compatible(pixel_format_description(from), pixel_format_description(to));
  };
  // Scaled and pure integer channels both store plain integers, so this pair passes, unlike the
  // unorm to uint pair in the test above.
  EXPECT_TRUE(copies(PIPE_FORMAT_R8G8B8A8_USCALED, PIPE_FORMAT_R8G8B8A8_UINT));
  EXPECT_FALSE(copies(PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_B8G8R8A8_UNORM));

  const auto fits = [](pipe_format format) { return format_fits_8unorm(pixel_format_description(format)); };
  for (pipe_format format :
       {PIPE_FORMAT_B5G6R5_UNORM, PIPE_FORMAT_DXT5_RGBA, PIPE_FORMAT_RGTC1_UNORM, PIPE_FORMAT_ETC1_RGB8,
        PIPE_FORMAT_BPTC_RGBA_UNORM, PIPE_FORMAT_UYVY, PIPE_FORMAT_R1_UNORM})
    EXPECT_TRUE(fits(format)) << format_name(format);
  // An 8-bit sRGB code is refused although it is no wider than a byte, because its linear value
  // does not fit 8 bits without loss. Signed formats are refused too, as unsigned bytes have no
  // room for negative values.
  for (pipe_format format : {PIPE_FORMAT_R8G8B8A8_SRGB, PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R8_SNORM,
                             PIPE_FORMAT_R8_UINT, PIPE_FORMAT_DXT5_SRGBA, PIPE_FORMAT_RGTC1_SNORM,
                             PIPE_FORMAT_ETC2_RGB8, PIPE_FORMAT_ASTC_4x4, PIPE_FORMAT_FXT1_RGB})
    EXPECT_FALSE(fits(format)) << format_name(format);

  EXPECT_EQ(format_min_resolvable_depth(pixel_format_description(PIPE_FORMAT_Z16_UNORM)), 1 / 65535.0);
  // Float depth is given the same step as 24-bit depth. Comparing the bit patterns demands the
  // exact double, with no tolerance.
  for (pipe_format format : {PIPE_FORMAT_Z32_FLOAT, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_FORMAT_Z24_UNORM_S8_UINT})
    EXPECT_EQ(std::bit_cast<uint64_t>(format_min_resolvable_depth(pixel_format_description(format))),
              0x3e70000010000010u);

  const float source[4] = {0.25f, 2, 3, 4};
  float colour[4];
  // One selector of each kind: a source component, constant zero, constant one, and NONE, which
  // also has to yield zero.
  const swizzle4 selectors = {FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_0, FORMAT_SWIZZLE_1, FORMAT_SWIZZLE_NONE};
  format_swizzle_color(colour, source, selectors, false);
  EXPECT_EQ(std::to_array(colour), (std::array<float, 4>{0.25f, 0, 1, 0}));
  const uint32_t integers[4] = {9, 8, 7, 6};
  uint32_t swizzled[4];
  // With the last argument true, the constant one must be the integer 1 and not the bits of 1.0f.
  format_swizzle_color(swizzled, integers, selectors, true);
  EXPECT_EQ(std::to_array(swizzled), (std::array<uint32_t, 4>{9, 0, 1, 0}));
}

TEST(format_queries, sparse_tiles_hold_64_kib) {
  for (pipe_format format : {PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R32_FLOAT, PIPE_FORMAT_DXT1_RGB,
                             PIPE_FORMAT_R32G32B32A32_UINT})
    for (auto [dimensions, samples] : {std::pair{3, 1}, {2, 1}, {2, 2}, {2, 4}, {2, 8}, {2, 16}}) {
      // The extents multiply with the block size, so for DXT1_RGB they count blocks: 8 bytes times
      // 8192 blocks make 65536.
      unsigned bytes = format_block_bytes(format) * samples;
      for (unsigned axis = 0; axis < 3; ++axis) bytes *= format_sparse_tile_size(format, dimensions, samples, axis);
      EXPECT_EQ(bytes, 65536) << format_name(format);
    }
  EXPECT_EQ(format_sparse_tile_size(PIPE_FORMAT_R16_UNORM, 2, 1, 0), 256);
  EXPECT_EQ(format_sparse_tile_size(PIPE_FORMAT_R32_FLOAT, 2, 2, 0), 64);
  EXPECT_EQ(format_sparse_tile_size(PIPE_FORMAT_R64G64B64A64_FLOAT, 2, 64, 0), 16);
  // These rows fix the shape and not just the product. R8 with 8 samples is 64 by 128, taller than
  // wide, and 64 * 128 * 8 = 65536. The three-byte format gets 128 by 128, which holds 49152
  // bytes, and the one-dimensional shape is 65536 wide whatever the product, so neither belongs in
  // the loop above.
  const struct {
    pipe_format format;
    unsigned dimensions, samples;
    std::array<unsigned, 3> extent;
  } shapes[] = {{PIPE_FORMAT_R8G8B8A8_UNORM, 2, 4, {64, 64, 1}},   {PIPE_FORMAT_R8G8B8A8_UNORM, 3, 1, {32, 32, 16}},
                {PIPE_FORMAT_R8G8B8A8_UNORM, 1, 1, {65536, 1, 1}}, {PIPE_FORMAT_R8_UNORM, 3, 1, {64, 32, 32}},
                {PIPE_FORMAT_R8G8B8_UNORM, 2, 1, {128, 128, 1}},   {PIPE_FORMAT_R32G32B32A32_FLOAT, 2, 16, {16, 16, 1}},
                {PIPE_FORMAT_R8_UNORM, 2, 8, {64, 128, 1}}};
  for (const auto& c : shapes)
    for (unsigned axis = 0; axis < 3; ++axis)
      EXPECT_EQ(format_sparse_tile_size(c.format, c.dimensions, c.samples, axis), c.extent[axis])
          << format_name(c.format) << ' ' << c.dimensions << "-D, " << c.samples << " samples, axis " << axis;
}

TEST(format_rect, origins_count_texels_and_address_blocks) {
  uint8_t image[3][24], copy[16];
  std::iota(&image[0][0], &image[0][0] + sizeof image, 0);
  // The source origin (5, 9) lies in the block at column 5 / 4 = 1 and row 9 / 4 = 2, which starts
  // at image[2][8] with 8 bytes per block. A width of 5 rounds up to two blocks, 16 bytes, and a
  // height of 3 to one row of blocks.
  format_translate_rect(copy, PIPE_FORMAT_DXT1_RGB, 16, 0, 0, 5, 3, image, 24, 5, 9);
  EXPECT_TRUE(std::equal(copy, copy + 16, &image[2][8]));

  std::array<float, 4> direct, addressed;
  ASSERT_TRUE(format_unpack_rgba(PIPE_FORMAT_DXT1_RGB, &direct, &image[2][8], 1));
  // Texel (4, 8) is the first texel of that same block, so reading it through the rectangle must
  // equal unpacking the block directly.
  ASSERT_TRUE(format_read_rect_rgba(PIPE_FORMAT_DXT1_RGB, &addressed, 0, image, 24, 4, 8, 1, 1));
  EXPECT_EQ(direct, addressed);

  // Asking for a conversion that a format has no routine for reports false: ETC1 has no packer and
  // Z16 no colour unpacker.
  EXPECT_FALSE(format_pack_rgba(PIPE_FORMAT_ETC1_RGB8, copy, &direct, 1));
  EXPECT_FALSE(format_unpack_rgba(PIPE_FORMAT_Z16_UNORM, &direct, image, 1));
}

// Copies large enough to be stored past the caches give what memmove gives, of the whole rectangle where its rows
// follow each other and row by row elsewhere: between two images, with padded rows, upward through a negative source
// stride, and within one image where the rectangles overlap.
TEST(format_rect, large_copies_match_memmove) {
  constexpr unsigned row_bytes = 4096, rows = 4200;  // above the streaming threshold
  constexpr ptrdiff_t padded = row_bytes + 64;
  // Offsets and strides are in bytes. With one_image set, source and destination are the same
  // buffer.
  struct copy_case {
    const char* name;
    ptrdiff_t dst_offset, dst_stride, src_offset, src_stride;
    bool one_image;
  };
  const ptrdiff_t last_row = ptrdiff_t{rows - 1} * padded;
  // The upward case starts at the last source row and steps back, so the image comes out flipped.
  // In the last case the 64 bytes of padding equal the shift, so a destination row ends just where
  // the next source row begins and copying row by row spoils no later source.
  const copy_case cases[] = {
      {"apart", 0, row_bytes, 0, row_bytes, false},
      {"padded rows", 8, padded, 24, padded, false},
      {"upward", 0, row_bytes, last_row, -padded, false},
      {"overlapping by a line", 64, row_bytes, 0, row_bytes, true},
      {"overlapping within rows", 64, padded, 0, padded, true},
  };
  const size_t image_bytes = size_t(padded) * (rows + 1) + 64;
  std::vector<uint8_t> source(image_bytes);
  // Takes bits 24 to 31 of a multiplicative hash, so that a row or line copied to the wrong place
  // is very unlikely to look right.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 2654435761u >> 24);
  for (const copy_case& c : cases) {
    // The fill value makes stray writes into row padding visible, since whole images are compared
    // at the end.
    std::vector<uint8_t> image = c.one_image ? source : std::vector<uint8_t>(image_bytes, 0xee);
    std::vector<uint8_t> expected = image, expected_source = source;
    const uint8_t* from = c.one_image ? image.data() : source.data();
    const uint8_t* expected_from = c.one_image ? expected.data() : expected_source.data();
    // Contiguous rows need a single memmove. In the case that overlaps by a line, copying forward
    // row by row would overwrite the first 64 bytes of source row 1 while writing row 0.
    if (c.dst_stride == row_bytes && c.src_stride == row_bytes)
      std::memmove(&expected[c.dst_offset], expected_from + c.src_offset, size_t{row_bytes} * rows);
    else
      for (ptrdiff_t y = 0; y < rows; ++y)
        std::memmove(&expected[c.dst_offset + y * c.dst_stride], expected_from + c.src_offset + y * c.src_stride,
                     row_bytes);
    format_translate_rect(image.data() + c.dst_offset, PIPE_FORMAT_R8G8B8A8_UNORM, c.dst_stride, 0, 0, row_bytes / 4,
                          rows, from + c.src_offset, c.src_stride, 0, 0);
    EXPECT_TRUE(image == expected) << c.name;
  }
}

// A sub-rectangle written at (x, y) lands there in an image whose rows are padded, leaves the texels around it
// alone, and reads back as it was given.
TEST(format_rect, writes_at_an_offset_within_padded_rows) {
  constexpr unsigned width = 4, height = 3, texel = 4, stride = width * texel + 8;
  std::array<uint8_t, stride * height> image;
  image.fill(0x11);
  // Components are 0 or 1, which become exactly 0 or 255, so both the bytes and the values read
  // back can be compared without tolerance.
  const std::array<std::array<float, 4>, 4> colors = {{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}, {1, 1, 1, 0}}};
  ASSERT_TRUE(format_write_rect_rgba(PIPE_FORMAT_R8G8B8A8_UNORM, colors.data(), 2 * sizeof colors[0], image.data(),
                                     stride, 1, 1, 2, 2));
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const uint8_t* bytes = &image[y * stride + x * texel];
      // No upper bound on y is needed, because the 2 by 2 rectangle at (1, 1) reaches the last of
      // the three rows. Texel (2, 2) maps to colors[3].
      const bool inside = x >= 1 && x < 3 && y >= 1;
      if (!inside) {
        EXPECT_EQ(bytes[0], 0x11) << x << ',' << y;
        continue;
      }
      const std::array<float, 4>& color = colors[(y - 1) * 2 + x - 1];
      for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(bytes[c], color[c] * 255) << x << ',' << y << " channel " << c;
    }
  EXPECT_EQ(image[width * texel], 0x11);  // the padding

  std::array<std::array<float, 4>, 4> read;
  ASSERT_TRUE(format_read_rect_rgba(PIPE_FORMAT_R8G8B8A8_UNORM, read.data(), 2 * sizeof read[0], image.data(), stride,
                                    1, 1, 2, 2));
  EXPECT_EQ(read, colors);
}

}  // namespace
}  // namespace brelind
