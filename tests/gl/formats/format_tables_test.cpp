/*
 * Checks the tables that describe pixel formats and the lookups and checks built on them. Most
 * tests set out a small table of inputs and expected answers, walk it and name the failing row;
 * two sweep a whole format table or enum range instead and test that separate functions agree with
 * each other. The gl_format_table tests need no context, since their answers depend on the format
 * alone. The others mostly build a test_context for an API and version, because there the same
 * enum can be valid, refused or unknown. Contexts are local to a test, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "gl/formats/format_info.h"
#include "gl/formats/format_validation.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// One row for each kind of layout and for each place a channel can have, so that a shifted column
// in the table shows up here.
TEST(gl_format_table, rows) {
  using enum gl_format_layout;
  // The rows show the order of the bit counts: red, green, blue, alpha, luminance, intensity,
  // depth, stencil. VORL_FORMAT_L4A4_UNORM thus has its 4 and 4 in the fourth and fifth places,
  // and places left out are zero. The last two columns are the bytes in a block and the array
  // layout code, which is 0 for a format that has none.
  const std::tuple<pipe_format, gl_format_layout, GLenum, GLenum, std::array<uint8_t, 8>, unsigned, format_code>
      rows[] = {
          {VORL_FORMAT_B8G8R8X8_UNORM, packed, GL_RGB, GL_UNSIGNED_NORMALIZED, {8, 8, 8}, 4, 0x800a0a90},
          {VORL_FORMAT_R_FLOAT32, array, GL_RED, GL_FLOAT, {32}, 4, 0x800b203e},
          {VORL_FORMAT_A_UNORM8, array, GL_ALPHA, GL_UNSIGNED_NORMALIZED, {0, 0, 0, 8}, 1, 0x80012430},
          {VORL_FORMAT_I_UNORM8, array, GL_INTENSITY, GL_UNSIGNED_NORMALIZED, {0, 0, 0, 0, 0, 8}, 1, 0x80000030},
          {VORL_FORMAT_L4A4_UNORM, packed, GL_LUMINANCE_ALPHA, GL_UNSIGNED_NORMALIZED, {0, 0, 0, 4, 4}, 1, 0},
          {VORL_FORMAT_S_UINT8, array, GL_STENCIL_INDEX, GL_UNSIGNED_INT, {0, 0, 0, 0, 0, 0, 0, 8}, 1, 0x802d8620},
          {VORL_FORMAT_S8_UINT_Z24_UNORM,
           packed,
           GL_DEPTH_STENCIL,
           GL_UNSIGNED_NORMALIZED,
           {0, 0, 0, 0, 0, 0, 24, 8},
           4,
           0},
          {VORL_FORMAT_YCBCR, other, GL_YCBCR_VORL, GL_UNSIGNED_NORMALIZED, {}, 2, 0},
          {VORL_FORMAT_LA_LATC2_SNORM, latc, GL_LUMINANCE_ALPHA, GL_SIGNED_NORMALIZED, {0, 0, 0, 8, 8}, 16, 0},
          {VORL_FORMAT_ETC2_R11_EAC, etc2, GL_RED, GL_UNSIGNED_NORMALIZED, {11}, 8, 0},
          {VORL_FORMAT_BPTC_RGB_SIGNED_FLOAT, bptc, GL_RGB, GL_FLOAT, {16, 16, 16}, 16, 0}};
  for (const auto& row : rows) {
    const pipe_format format = std::get<0>(row);
    const gl_format_info& info = gl_format_table[format];
    // Building a whole tuple compares all columns at once, and the format comes first so that the
    // tuple has the shape of a row. The braces around block_bytes widen it to unsigned and would
    // not compile if the conversion could lose bits.
    EXPECT_EQ(std::tuple(format, info.layout, info.base_format, info.datatype, info.channel_bits,
                         unsigned{info.block_bytes}, info.array_layout),
              row)
        << info.name;
  }
  // Each side of 5 needs two blocks of 4, so 2 * 2 * 2 blocks of 16 bytes make 128.
  EXPECT_EQ(format_image_size(VORL_FORMAT_RGBA_ASTC_4x4x4, 5, 5, 5), 128);
  // 2^14 * 2^14 * 2 pixels of 2^4 bytes are 2^33 bytes, which does not fit in 32 bits: the product
  // has to be worked out in 64 bits.
  EXPECT_EQ(format_image_size(VORL_FORMAT_RGBA_FLOAT32, 16384, 16384, 2), uint64_t{1} << 33);
  // Level -1 means two mipmap levels behind one palette. The palette takes 16 entries of 3 bytes,
  // 48 in all; the 3x3 level has 9 texels of 4 bits, rounded up to 5 bytes, and the 1x1 level
  // takes 1, which makes 54.
  EXPECT_EQ(paletted_texture_size(-1, GL_PALETTE4_RGB8_OES, 3, 3), 54);
}

TEST(gl_format_table, compressed_formats_decode_to_their_uncompressed_formats) {
  // Channels of 11 bits widen to 16, and the signed and unsigned forms are expected to share one
  // target. The last row shows that a format that is not compressed comes back unchanged.
  const std::pair<pipe_format, pipe_format> cases[] = {
      {PIPE_FORMAT_ETC2_R11_UNORM, PIPE_FORMAT_R16_UNORM},      {PIPE_FORMAT_ETC2_R11_SNORM, PIPE_FORMAT_R16_UNORM},
      {PIPE_FORMAT_ETC2_RG11_UNORM, PIPE_FORMAT_R16G16_UNORM},  {PIPE_FORMAT_ETC2_RG11_SNORM, PIPE_FORMAT_R16G16_UNORM},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8A8_UNORM},
  };
  for (const auto [compressed, uncompressed] : cases)
    EXPECT_EQ(format_get_uncompressed(compressed), uncompressed) << format_get_name(compressed);
}

// The type that holds one pixel of an uncompressed format: the channel type of an array, the packing of a word, or
// one of our own for the packings that GL has no type for.
TEST(gl_format_table, uncompressed_formats_name_the_type_of_a_pixel) {
  // Format names list their channels from the lowest bits up, while GL types without REV start at
  // the highest. VORL_FORMAT_B10G10R10X2_UNORM has its two spare bits on top and so gives
  // 2_10_10_10_REV; VORL_FORMAT_A2B10G10R10_UINT has them at the bottom and gives 10_10_10_2.
  // Words of four 8-bit channels name the byte type and not a packed one.
  const std::pair<pipe_format, GLenum> cases[] = {
      {VORL_FORMAT_RGB_UNORM8, GL_UNSIGNED_BYTE},
      {VORL_FORMAT_S_UINT8, GL_UNSIGNED_BYTE},
      {VORL_FORMAT_B8G8R8X8_SRGB, GL_UNSIGNED_BYTE},
      {VORL_FORMAT_A8B8G8R8_UINT, GL_UNSIGNED_BYTE},
      {VORL_FORMAT_X8B8G8R8_SNORM, GL_BYTE},
      {VORL_FORMAT_RGBX_SINT8, GL_BYTE},
      {VORL_FORMAT_RGBX_UINT16, GL_UNSIGNED_SHORT},
      {VORL_FORMAT_Z_UNORM16, GL_UNSIGNED_SHORT},
      {VORL_FORMAT_YCBCR_REV, GL_UNSIGNED_SHORT},
      {VORL_FORMAT_BR_GR_UNORM8, GL_UNSIGNED_SHORT},
      {VORL_FORMAT_LA_SNORM16, GL_SHORT},
      {VORL_FORMAT_Z_UNORM32, GL_UNSIGNED_INT},
      {VORL_FORMAT_X8_UINT_Z24_UNORM, GL_UNSIGNED_INT},
      {VORL_FORMAT_RGBX_SINT32, GL_INT},
      {VORL_FORMAT_I_FLOAT16, GL_HALF_FLOAT},
      {VORL_FORMAT_Z_FLOAT32, GL_FLOAT},
      {VORL_FORMAT_B10G10R10X2_UNORM, GL_UNSIGNED_INT_2_10_10_10_REV},
      {VORL_FORMAT_A2B10G10R10_UINT, GL_UNSIGNED_INT_10_10_10_2},
      {VORL_FORMAT_R11G11B10_FLOAT, GL_UNSIGNED_INT_10F_11F_11F_REV},
      {VORL_FORMAT_R9G9B9E5_FLOAT, GL_UNSIGNED_INT_5_9_9_9_REV},
      {VORL_FORMAT_X1B5G5R5_UNORM, GL_UNSIGNED_SHORT_5_5_5_1},
      {VORL_FORMAT_A1R5G5B5_UINT, GL_UNSIGNED_SHORT_5_5_5_1},
      {VORL_FORMAT_B4G4R4X4_UNORM, GL_UNSIGNED_SHORT_4_4_4_4},
      {VORL_FORMAT_B5G6R5_UINT, GL_UNSIGNED_SHORT_5_6_5},
      {VORL_FORMAT_R3G3B2_UINT, GL_UNSIGNED_BYTE_2_3_3_REV},
      {VORL_FORMAT_B2G3R3_UNORM, GL_UNSIGNED_BYTE_3_3_2},
      {VORL_FORMAT_L4A4_UNORM, PRIVATE_TYPE_UBYTE_4_4},
      {VORL_FORMAT_Z24_UNORM_S8_UINT, PRIVATE_TYPE_UINT_8_24_REV},
      {VORL_FORMAT_S8_UINT_Z24_UNORM, PRIVATE_TYPE_UINT_24_8},
      {VORL_FORMAT_Z32_FLOAT_S8X24_UINT, GL_FLOAT_32_UNSIGNED_INT_24_8_REV},
  };
  for (const auto [format, type] : cases)
    EXPECT_EQ(_vorl_uncompressed_format_to_type_and_comps(format), type) << format_get_name(format);
}

// Every family of size queries reads the same channel; a base format has a channel when its components include it.
// A packed type holds a whole pixel, so only the size of a packed pixel is known for it; the others name one
// component each.
TEST(gl_format_table, packed_types_hold_whole_pixels) {
  const GLenum packed[] = {GL_UNSIGNED_BYTE_3_3_2,           GL_UNSIGNED_BYTE_2_3_3_REV,
                           PRIVATE_TYPE_UBYTE_4_4,           GL_UNSIGNED_SHORT_4_4_4_4,
                           GL_UNSIGNED_SHORT_5_5_5_1,        GL_UNSIGNED_SHORT_5_6_5,
                           GL_UNSIGNED_SHORT_5_6_5_REV,      GL_UNSIGNED_SHORT_4_4_4_4_REV,
                           GL_UNSIGNED_SHORT_1_5_5_5_REV,    GL_UNSIGNED_SHORT_8_8_APPLE,
                           GL_UNSIGNED_SHORT_8_8_REV_APPLE,  GL_UNSIGNED_INT_8_8_8_8,
                           GL_UNSIGNED_INT_8_8_8_8_REV,      GL_UNSIGNED_INT_10_10_10_2,
                           GL_UNSIGNED_INT_2_10_10_10_REV,   GL_UNSIGNED_INT_24_8,
                           GL_UNSIGNED_INT_10F_11F_11F_REV,  GL_UNSIGNED_INT_5_9_9_9_REV,
                           GL_FLOAT_32_UNSIGNED_INT_24_8_REV};
  for (const GLenum type : packed) {
    EXPECT_TRUE(is_packed_gl_type(type)) << std::hex << type;
    // -1 tells a caller that the size of one component has no meaning for this type. Code that
    // multiplies by the number of components must test for it first.
    EXPECT_EQ(sizeof_gl_type(type), -1) << std::hex << type;
    EXPECT_GT(sizeof_packed_gl_type(type), 0) << std::hex << type;
  }
  // For these types the two size functions must agree, and that includes their special answers:
  // GL_BITMAP is smaller than a byte and gives 0, and GL_RGBA, which is no type at all, gives -1.
  for (const GLenum type :
       {GL_UNSIGNED_BYTE, GL_BYTE, GL_UNSIGNED_SHORT, GL_HALF_FLOAT, GL_UNSIGNED_INT, GL_FLOAT, GL_BITMAP, GL_RGBA}) {
    EXPECT_FALSE(is_packed_gl_type(type)) << std::hex << type;
    EXPECT_EQ(sizeof_gl_type(type), sizeof_packed_gl_type(type)) << std::hex << type;
  }
}

TEST(gl_format_table, channel_queries) {
  // Texture, renderbuffer, framebuffer and internal format queries all end at the same bit counts,
  // so the rows mix them. A luminance format has 0 red bits even though it is sampled as red,
  // green and blue, and a channel that the format lacks gives 0, not an error.
  const std::tuple<pipe_format, GLenum, GLint> bits[] = {
      {VORL_FORMAT_L4A4_UNORM, GL_TEXTURE_LUMINANCE_SIZE, 4},
      {VORL_FORMAT_L4A4_UNORM, GL_ALPHA_BITS, 4},
      {VORL_FORMAT_L4A4_UNORM, GL_TEXTURE_RED_SIZE, 0},
      {VORL_FORMAT_Z24_UNORM_S8_UINT, GL_DEPTH_BITS, 24},
      {VORL_FORMAT_Z24_UNORM_S8_UINT, GL_RENDERBUFFER_STENCIL_SIZE, 8},
      {VORL_FORMAT_R5G6B5_UNORM, GL_INTERNALFORMAT_GREEN_SIZE, 6},
      {VORL_FORMAT_R5G6B5_UNORM, GL_INDEX_BITS, 0},
  };
  for (const auto& [format, pname, count] : bits)
    EXPECT_EQ(_vorl_get_format_bits(format, pname), count) << format_get_name(format) << " " << gl_enum_name(pname);
  // Here the question is whether a base format has the channel at all, whatever its size, so SIZE
  // and TYPE queries count alike. Intensity is a channel of its own and does not count as
  // luminance. GL_TEXTURE_2D asks for no channel and gives false.
  const std::tuple<GLenum, GLenum, bool> channels[] = {
      {GL_LUMINANCE_ALPHA, GL_TEXTURE_ALPHA_SIZE, true},
      {GL_LUMINANCE_ALPHA, GL_TEXTURE_LUMINANCE_TYPE, true},
      {GL_INTENSITY, GL_TEXTURE_LUMINANCE_SIZE, false},
      {GL_RG, GL_TEXTURE_GREEN_TYPE, true},
      {GL_RGB, GL_RENDERBUFFER_ALPHA_SIZE, false},
      {GL_DEPTH_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, true},
      {GL_DEPTH_STENCIL, GL_INTERNALFORMAT_DEPTH_SIZE, true},
      {GL_STENCIL_INDEX, GL_TEXTURE_DEPTH_SIZE, false},
      {GL_RGBA, GL_TEXTURE_2D, false},
  };
  for (const auto& [base, pname, has] : channels)
    EXPECT_EQ(_vorl_base_format_has_channel(base, pname), has) << gl_enum_name(base) << " " << gl_enum_name(pname);
}

// The enums that only name a compressed layout, or stand for one, have a base format but no pixel format of their
// own; the older ones map to the format they stand for; ASTC has no base format here; a plain format has no enum.
TEST(gl_format_table, compressed_enums_map_to_bases_and_formats) {
  const struct {
    GLenum name;
    GLenum base;
    pipe_format format;
  } cases[] = {{GL_COMPRESSED_RGBA, GL_RGBA, PIPE_FORMAT_NONE},
               {GL_COMPRESSED_SLUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, PIPE_FORMAT_NONE},
               {GL_COMPRESSED_INTENSITY, GL_INTENSITY, PIPE_FORMAT_NONE},
               {GL_PALETTE4_R5_G6_B5_OES, GL_RGB, PIPE_FORMAT_NONE},
               {GL_PALETTE8_RGB5_A1_OES, GL_RGBA, PIPE_FORMAT_NONE},
               {GL_RGB4_S3TC, GL_RGB, PIPE_FORMAT_DXT1_RGB},
               {GL_RGBA4_S3TC, GL_RGBA, PIPE_FORMAT_DXT3_RGBA},
               {0x8837, GL_LUMINANCE_ALPHA, PIPE_FORMAT_LATC2_UNORM},
               {GL_COMPRESSED_SIGNED_RG11_EAC, GL_RG, PIPE_FORMAT_ETC2_RG11_SNORM},
               {GL_COMPRESSED_RGBA_ASTC_4x4, GL_NONE, PIPE_FORMAT_ASTC_4x4},
               {GL_RGBA8, GL_NONE, PIPE_FORMAT_NONE}};
  // Each name goes through both lookups because neither answer follows from the other:
  // GL_COMPRESSED_RGBA has a base and no format, GL_COMPRESSED_RGBA_ASTC_4x4 a format and no base.
  // A caller must not take an empty answer from one for an unknown enum.
  for (const auto& c : cases) {
    EXPECT_EQ(compressed_format_base_format(c.name), c.base) << gl_enum_name(c.name);
    EXPECT_EQ(glenum_to_compressed_format(c.name), c.format) << gl_enum_name(c.name);
  }
  // The way back gives one enum for each format. GL_RGB4_S3TC also leads to PIPE_FORMAT_DXT1_RGB,
  // but the format answers with the EXT name, so going from enum to format and back may end at
  // another enum.
  EXPECT_EQ(_vorl_compressed_format_to_glenum(PIPE_FORMAT_DXT1_RGB), GLenum(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
  EXPECT_EQ(_vorl_compressed_format_to_glenum(PIPE_FORMAT_LATC2_UNORM),
            GLenum(GL_COMPRESSED_LUMINANCE_ALPHA_LATC2_EXT));
  EXPECT_EQ(_vorl_compressed_format_to_glenum(PIPE_FORMAT_R8G8B8A8_UNORM), GLenum(GL_NONE));
}

// Walks the whole description table, so a format that is added to one lookup and forgotten in its
// inverse fails here by name. Rows that have no name are passed over.
TEST(gl_format_table, lookups_invert_each_other) {
  for (const format_description& desc : format_description_table) {
    if (!format_get_name(desc.format)) continue;
    // A code of 0 means that the format has no array form, so the check is skipped. The code does
    // not record sRGB, which is why the way back is compared with the linear format: an sRGB
    // format returns as its linear twin.
    if (const format_code array = format_to_array_format(desc.format))
      EXPECT_EQ(format_from_array_format(array), format_to_linear(desc.format)) << desc.name;
    if (!format_is_block_compressed(desc.format)) continue;
    const GLenum name = _vorl_compressed_format_to_glenum(desc.format);
    // Starting from the format makes this exact: it fails if two formats share an enum, or if a
    // format has no enum that leads back to it.
    EXPECT_EQ(glenum_to_compressed_format(name), desc.format) << desc.name;
    // Formats whose blocks are more than one pixel deep are left out of the sRGB comparison; the
    // round trip above still covers them.
    if (desc.block_depth == 1) EXPECT_EQ(is_srgb_format_enum(name), format_is_srgb(desc.format)) << desc.name;
  }
  // A match is about how the bytes lie, so an sRGB format matches the same pair as its linear
  // twin, and intensity matches GL_RED as a single 8-bit channel.
  EXPECT_TRUE(format_matches_format_and_type(VORL_FORMAT_R8G8B8A8_SRGB, GL_RGBA, GL_UNSIGNED_BYTE, false));
  EXPECT_TRUE(format_matches_format_and_type(VORL_FORMAT_I_UNORM8, GL_RED, GL_UNSIGNED_BYTE, false));
  // With the last argument true the bytes of each element count as swapped. Swapping 8_8_8_8_REV
  // gives 8_8_8_8, with alpha in the lowest byte, which is how A8B8G8R8 is laid out. A 16-bit red
  // channel has no such second reading, so the last check below expects no match.
  EXPECT_TRUE(format_matches_format_and_type(VORL_FORMAT_A8B8G8R8_UNORM, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, true));
  EXPECT_TRUE(format_matches_format_and_type(VORL_FORMAT_Z_FLOAT32, GL_DEPTH_COMPONENT, GL_FLOAT, false));
  EXPECT_FALSE(format_matches_format_and_type(VORL_FORMAT_R_UNORM16, GL_RED, GL_UNSIGNED_SHORT, true));
}

TEST(format_validation, every_accepted_pair_has_a_layout_of_its_size) {
  // The two APIs accept different pairs, such as GL_HALF_FLOAT_OES on ES only, so both are needed
  // to reach more of the layouts.
  for (gl_api api : {gl_api::compat, gl_api::es2}) {
    test_context test(api);
    std::vector<GLenum> formats, types;
    // GLenum is wider than 16 bits, so the counter gets past UINT16_MAX and the loop ends. Trying
    // each value finds the formats and types without a list that has to be kept up to date.
    for (GLenum value = 0; value <= UINT16_MAX; ++value) {
      // GL_COLOR_INDEX is left out, so this test promises nothing about the layouts of its pairs.
      if (format_enum_component_count(value) > 0 && value != GL_COLOR_INDEX) formats.push_back(value);
      // A size above 0 keeps the types made of whole bytes. It drops GL_BITMAP, which gives 0, and
      // the values that are no type, which give -1.
      if (sizeof_packed_gl_type(value) > 0) types.push_back(value);
    }
    for (GLenum format : formats)
      for (GLenum type : types) {
        // GL_NO_ERROR is 0, so anything else means that the pair is refused and needs no layout.
        if (error_check_format_and_type(test.ctx, format, type)) continue;
        const format_code layout = format_from_format_and_type(format, type);
        // 0 is the answer for a pair without a layout, and its size would mean nothing, so the
        // whole test stops here. The size check below only records a failure and goes on.
        ASSERT_NE(layout, 0);
        EXPECT_EQ(format_get_bytes(layout), bytes_per_pixel(format, type)) << gl_enum_name(format) << std::hex << type;
      }
  }
}

// A pair that has no layout is told on standard error as the text stands, with the two enum names.
TEST(format_validation, a_pair_without_a_layout_is_told_on_standard_error) {
  // Capturing has to start before the call and ends when the text is fetched. The call still
  // returns 0, so the message is an addition to the result and does not replace it. The comparison
  // is exact, down to the newline.
  testing::internal::CaptureStderr();
  EXPECT_EQ(format_from_format_and_type(GL_RGBA, GL_UNSIGNED_SHORT_5_6_5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported format/type: GL_RGBA/GL_UNSIGNED_SHORT_5_6_5\n");
}

TEST(format_validation, pairs) {
  constexpr GLenum ok = GL_NO_ERROR, bad_enum = GL_INVALID_ENUM, bad_pair = GL_INVALID_OPERATION;
  // Each case gives its answers side by side to show where the contexts part. GL_RGBA_INTEGER with
  // GL_FLOAT is an enum error on desktop and in ES 2.0 but an operation error in ES 3.2, and
  // GL_HALF_FLOAT_OES passes only on ES.
  struct {
    GLenum format, type;
    std::array<GLenum, 4> errors;  // compatibility, core, ES 2.0, ES 3.2
  } const cases[] = {{GL_RGBA_INTEGER, GL_UNSIGNED_INT, {ok, ok, bad_enum, ok}},
                     {GL_RGBA_INTEGER, GL_FLOAT, {bad_enum, bad_enum, bad_enum, bad_pair}},
                     {GL_RGBA, GL_HALF_FLOAT, {ok, ok, bad_enum, ok}},
                     {GL_RGBA, GL_HALF_FLOAT_OES, {bad_enum, bad_enum, ok, ok}},
                     {GL_RGBA, GL_UNSIGNED_SHORT_5_6_5, {bad_pair, bad_pair, bad_pair, bad_pair}},
                     {GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, {ok, ok, bad_enum, ok}},
                     {GL_ABGR_EXT, GL_UNSIGNED_SHORT_5_5_5_1, {bad_pair, bad_pair, bad_enum, bad_enum}},
                     {GL_STENCIL_INDEX, GL_BITMAP, {ok, bad_enum, bad_enum, bad_enum}},
                     {GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, {ok, ok, bad_enum, ok}},
                     {GL_YCBCR_VORL, GL_UNSIGNED_SHORT_8_8_APPLE, {ok, ok, bad_enum, bad_enum}}};
  // The order must be that of the errors array, because the index i below picks both the context
  // and the expected error.
  const std::pair<gl_api, unsigned> apis[] = {
      {gl_api::compat, 0}, {gl_api::core, 0}, {gl_api::es2, 20}, {gl_api::es2, 32}};
  for (unsigned i = 0; i < std::size(apis); ++i) {
    test_context test(apis[i].first, apis[i].second);
    for (const auto& c : cases)
      EXPECT_EQ(error_check_format_and_type(test.ctx, c.format, c.type), c.errors[i]) << i << ", case " << &c - cases;
  }
}

TEST(format_validation, es3_internal_formats) {
  test_context test(gl_api::es2, 30);
  // Each case is format, type, internal format and error. A known internal format with the wrong
  // pair, such as GL_RGBA8 from GL_RGB, gives GL_INVALID_OPERATION. One that ES 3.0 does not have,
  // 0 included, gives GL_INVALID_VALUE.
  const std::array<GLenum, 4> cases[] = {{GL_RGB, GL_HALF_FLOAT, GL_RGB9_E5, GL_NO_ERROR},
                                         {GL_RG_INTEGER, GL_SHORT, GL_RG16I, GL_NO_ERROR},
                                         {GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_LUMINANCE, GL_NO_ERROR},
                                         {GL_RGB, GL_UNSIGNED_BYTE, GL_RGBA, GL_INVALID_OPERATION},
                                         {GL_RGB, GL_UNSIGNED_BYTE, GL_RGBA8, GL_INVALID_OPERATION},
                                         {GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, GL_INVALID_VALUE},
                                         {GL_ALPHA, GL_UNSIGNED_BYTE, GL_ALPHA4, GL_INVALID_VALUE},
                                         {GL_RGBA, GL_UNSIGNED_BYTE, 0, GL_INVALID_VALUE}};
  for (const auto& [format, type, internal_format, error] : cases)
    EXPECT_EQ(es3_error_check_format_and_type(test.ctx, format, type, internal_format), error)
        << gl_enum_name(internal_format);
  EXPECT_TRUE(is_es3_color_renderable(test.ctx, GL_RG32UI));
  // With three components of 32 bits it cannot be rendered to, unlike the two-component format
  // above. GL_RGBA_INTEGER below names a pixel format and not an internal one, so the answer is
  // false as well.
  EXPECT_FALSE(is_es3_color_renderable(test.ctx, GL_RGB32UI));
  EXPECT_FALSE(is_es3_color_renderable(test.ctx, GL_RGBA_INTEGER));
}

TEST(internal_formats, depend_on_the_profile) {
  // The columns after the API are the base of GL_LUMINANCE_ALPHA16I_EXT, the base of the old
  // internal format 3, which is a plain count of components and means GL_RGB, and the number of
  // compressed formats. The core profile has neither of the first two, which gives -1. The 12 are
  // 2 FXT1, 3 S3TC and 7 ETC2 formats.
  const std::tuple<gl_api, GLint, GLint, unsigned> cases[] = {{gl_api::compat, GL_LUMINANCE_ALPHA, GL_RGB, 12},
                                                              {gl_api::core, -1, -1, 12}};
  for (const auto& [api, luminance_alpha, three, compressed] : cases) {
    test_context test(api);
    EXPECT_EQ(texture_base_format_enum(test.ctx, GL_LUMINANCE_ALPHA16I_EXT), luminance_alpha);
    EXPECT_EQ(texture_base_format_enum(test.ctx, 3), three);
    EXPECT_EQ(texture_base_format_enum(test.ctx, GL_COMPRESSED_SIGNED_RG11_EAC), GL_RG);
    // GL_BGR orders the components of a transfer and is no internal format, so it has no base in
    // either profile.
    EXPECT_EQ(texture_base_format_enum(test.ctx, GL_BGR), -1);
    EXPECT_EQ(get_compressed_formats(test.ctx, nullptr), compressed);
  }
  // The same 74 entries as the ES 3.2 list in the next test: 4 S3TC, 1 ETC1, 4 BPTC, 4 RGTC, 7 and
  // 3 ETC2, 28 and 20 ASTC and 3 ATC. The temporary context lives until the call has returned.
  EXPECT_EQ(get_compressed_formats(test_context(gl_api::es2).ctx, nullptr), 74);
}

// The advertised list in order, for each kind of context: desktop lists no sRGB, BPTC, RGTC or ASTC enums, OpenGL
// ES 2.0 has no ES 3 formats, and OpenGL ES 1, which has no S3TC, lists its palettes and ATC.
TEST(internal_formats, list_compressed_formats_in_order) {
  // Order counts, as the lists are compared element by element. The ETC2 names do not follow their
  // enum values, so they are written out and not made with run. GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
  // is missing here because only the ES lists have it, at the end of es_s3tc.
  const std::vector<GLint> s3tc = {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
                                   GL_COMPRESSED_RGBA_S3TC_DXT5_EXT},
                           etc2 = {GL_COMPRESSED_RGB8_ETC2,
                                   GL_COMPRESSED_RGBA8_ETC2_EAC,
                                   GL_COMPRESSED_R11_EAC,
                                   GL_COMPRESSED_RG11_EAC,
                                   GL_COMPRESSED_SIGNED_R11_EAC,
                                   GL_COMPRESSED_SIGNED_RG11_EAC,
                                   GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2},
                           atc = {GL_ATC_RGB_AMD, GL_ATC_RGBA_EXPLICIT_ALPHA_AMD, GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD};
  // Takes in both ends, so the range from the first BPTC enum to the last gives four formats. It
  // is right only for enums that follow each other without a gap; a gap would put a value into the
  // list that is no format.
  const auto run = [](GLenum first, GLenum last) {
    std::vector<GLint> formats;
    for (GLenum format = first; format <= last; ++format) formats.push_back(format);
    return formats;
  };
  const auto join = [](std::initializer_list<std::vector<GLint>> parts) {
    std::vector<GLint> formats;
    for (const auto& part : parts) formats.insert(formats.end(), part.begin(), part.end());
    return formats;
  };
  const std::vector<GLint> fxt1 = {GL_COMPRESSED_RGB_FXT1_3DFX, GL_COMPRESSED_RGBA_FXT1_3DFX},
                           es_s3tc = join({s3tc, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT}}),
                           bptc = run(GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT),
                           rgtc = run(GL_COMPRESSED_RED_RGTC1, GL_COMPRESSED_SIGNED_RG_RGTC2),
                           srgb_etc2 = {GL_COMPRESSED_SRGB8_ETC2, GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC,
                                        GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2},
                           astc_2d =
                               join({run(GL_COMPRESSED_RGBA_ASTC_4x4, GL_COMPRESSED_RGBA_ASTC_12x12),
                                     run(GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12)}),
                           astc_3d = join({run(GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, GL_COMPRESSED_RGBA_ASTC_6x6x6_OES),
                                           run(GL_COMPRESSED_SRGB8_ALPHA8_ASTC_3x3x3_OES,
                                               GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6x6_OES)}),
                           palettes = run(GL_PALETTE4_RGB8_OES, GL_PALETTE8_RGB5_A1_OES);
  const struct {
    gl_api api;
    unsigned version;
    std::vector<GLint> expected;
  } cases[] = {
      {gl_api::compat, 0, join({fxt1, s3tc, etc2})},
      {gl_api::core, 0, join({fxt1, s3tc, etc2})},
      {gl_api::es2, 32, join({es_s3tc, {GL_ETC1_RGB8_OES}, bptc, rgtc, etc2, srgb_etc2, astc_2d, astc_3d, atc})},
      {gl_api::es2, 20, join({es_s3tc, {GL_ETC1_RGB8_OES}, astc_2d, atc})},
      {gl_api::es1, 11, join({palettes, atc})}};
  for (const auto& c : cases) {
    test_context test(c.api, c.version);
    // With a null pointer the function only counts, and the count sizes the vector. The
    // parentheses matter: braces would make a vector with one element that holds the count.
    std::vector<GLint> formats(get_compressed_formats(test.ctx, nullptr));
    // The second call is given no size and writes through the pointer, so it must find as many
    // formats as the first. That is why its count is checked before the contents.
    EXPECT_EQ(get_compressed_formats(test.ctx, formats.data()), formats.size());
    EXPECT_EQ(formats, c.expected) << "case " << &c - cases;
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(gl_format_table, block_sizes_strides_and_layout_codes) {
  // The function takes a layout code as well as a format; this is the code that the rows test
  // expects for VORL_FORMAT_R_FLOAT32.
  EXPECT_EQ(format_get_bytes(0x800b203e), 4u) << "one 32-bit channel";
  EXPECT_EQ(format_get_bytes(VORL_FORMAT_RGB_FXT1), 16u);
  EXPECT_TRUE(format_is_compressed(VORL_FORMAT_RG_RB_UNORM8)) << "two pixels share a block";
  EXPECT_TRUE(format_is_compressed(VORL_FORMAT_RGBA_ASTC_4x4x4));
  EXPECT_FALSE(format_is_compressed(VORL_FORMAT_YCBCR));
  // 5 pixels need two blocks of 4 each way, so 4 blocks of 16 bytes. In the same way a row of 9
  // FXT1 pixels below needs two blocks that are 8 wide, or 32 bytes.
  EXPECT_EQ(format_image_size(VORL_FORMAT_RGBA_DXT5, 5, 5, 1), 64u);
  EXPECT_EQ(format_image_size(VORL_FORMAT_RGBA_ASTC_4x4x4, 5, 5, 5), 128u);
  EXPECT_EQ(format_image_size(VORL_FORMAT_RG_RB_UNORM8, 3, 1, 1), 8u) << "two blocks of two pixels";
  EXPECT_EQ(format_row_stride(VORL_FORMAT_RGB_FXT1, 9), 32u);
  EXPECT_EQ(format_from_array_format(format_to_array_format(VORL_FORMAT_L_SRGB8)), VORL_FORMAT_L_UNORM8);
  EXPECT_EQ(format_from_array_format(0x80068892), PIPE_FORMAT_NONE) << "no row has four normalized 32-bit channels";
  // The match wants the single channel named as GL_RED, as the test of lookups shows; GL_INTENSITY
  // itself is not taken.
  EXPECT_FALSE(format_matches_format_and_type(VORL_FORMAT_I_UNORM8, GL_INTENSITY, GL_UNSIGNED_BYTE, false));
  EXPECT_FALSE(format_matches_format_and_type(VORL_FORMAT_A8B8G8R8_UNORM, GL_RGBA, GL_UNSIGNED_SHORT, true));
  // Starts as GL_NO_ERROR so that the check below sees the value the function writes. A compressed
  // format has no format and type that describe its pixels, and it reports that as GL_INVALID_ENUM
  // and not just as a mismatch.
  GLenum error = GL_NO_ERROR;
  EXPECT_FALSE(format_matches_format_and_type(VORL_FORMAT_RGBA_DXT5, GL_RGBA, GL_UNSIGNED_BYTE, false, &error));
  EXPECT_EQ(error, GLenum(GL_INVALID_ENUM));
  for (unsigned component = 0; component < 4; ++component) {
    // Luminance stands for red, green and blue, so components 0 to 2 are there and alpha, 3, is
    // not. Intensity stands for all four.
    EXPECT_EQ(format_has_color_component(VORL_FORMAT_L_UNORM8, component), component < 3) << component;
    EXPECT_TRUE(format_has_color_component(VORL_FORMAT_I_UNORM8, component)) << component;
  }
  EXPECT_EQ(format_get_base_format(0x80000030), GLenum(GL_INTENSITY));
  EXPECT_EQ(format_get_base_format(0x80012430), GLenum(GL_ALPHA));
}

TEST(format_validation, pixel_sizes_mappings_and_swaps) {
  EXPECT_EQ(bytes_per_pixel(GL_RGBA, GL_UNSIGNED_SHORT_5_6_5), -1);
  // The size comes from the packed type, which holds four components, enough for the three of
  // GL_RGB. A size above 0 therefore does not mean that the pair is valid:
  // error_check_format_and_type refuses this one further down.
  EXPECT_EQ(bytes_per_pixel(GL_RGB, GL_UNSIGNED_INT_8_8_8_8), 4);
  EXPECT_EQ(bytes_per_pixel(GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV), 8);
  EXPECT_EQ(bytes_per_pixel(GL_LUMINANCE_ALPHA, GL_FLOAT), 8);
  const std::pair<GLenum, int> type_sizes[] = {
      {GL_UNSIGNED_BYTE, 1}, {GL_SHORT, 2},  {GL_HALF_FLOAT, 2}, {GL_FLOAT, 4},
      {GL_FIXED, 4},         {GL_DOUBLE, 8}, {GL_BITMAP, 0},     {GL_UNSIGNED_SHORT_5_6_5, -1},
      {GL_RGBA, -1}};
  for (const auto& [type, bytes] : type_sizes) EXPECT_EQ(sizeof_gl_type(type), bytes) << std::hex << type;
  // Copies the result into a vector so that it can be compared with a list and printed when it
  // differs.
  const auto mapping = [](GLenum in, GLenum out) {
    const auto map = compute_component_mapping(in, out);
    return std::vector<int>(std::begin(map), std::end(map));
  };
  // Entry i tells where component i of the output comes from. Luminance is component 0 of its
  // source and feeds red, green and blue; alpha has no source and gets 5, outside the source
  // components 0 to 3. For GL_BGRA below, the first output, blue, comes from component 2.
  EXPECT_EQ(mapping(GL_LUMINANCE, GL_RGBA), (std::vector<int>{0, 0, 0, 5}));
  EXPECT_EQ(mapping(GL_RGBA, GL_BGRA), (std::vector<int>{2, 1, 0, 3}));
  // The function changes its argument, so it needs a variable. For GL_UNSIGNED_SHORT it returns
  // false, as no GL type names a short with its bytes swapped; 8_8_8_8 has such a twin and becomes
  // it.
  GLenum type = GL_UNSIGNED_SHORT;
  EXPECT_FALSE(byteswap_gl_type(type));
  type = GL_UNSIGNED_INT_8_8_8_8;
  EXPECT_TRUE(byteswap_gl_type(type));
  EXPECT_EQ(type, GLenum(GL_UNSIGNED_INT_8_8_8_8_REV));
  EXPECT_TRUE(is_color_format_enum(GL_BGRA8_EXT));
  EXPECT_TRUE(is_signed_integer_format_enum(GL_RGBA_INTEGER));

  test_context compat(gl_api::compat);
  EXPECT_EQ(error_check_format_and_type(compat.ctx, GL_RGBA_INTEGER, GL_FLOAT), GLenum(GL_INVALID_ENUM));
  EXPECT_EQ(error_check_format_and_type(compat.ctx, GL_RGB, GL_UNSIGNED_INT_8_8_8_8), GLenum(GL_INVALID_OPERATION));
  EXPECT_EQ(error_check_format_and_type(compat.ctx, GL_STENCIL_INDEX, GL_BITMAP), GLenum(GL_NO_ERROR));
  EXPECT_EQ(texture_base_format_enum(compat.ctx, GL_LUMINANCE8), GL_LUMINANCE);
  // A base format keeps only which components there are and not their order, so BGRA comes down to
  // GL_RGBA.
  EXPECT_EQ(texture_base_format_enum(compat.ctx, GL_BGRA8_EXT), GL_RGBA);
}

TEST(format_validation, core_and_es_refuse_what_compatibility_takes) {
  {
    // The inner scope ends the core context before the ES one is made, so the two never exist at
    // the same time.
    test_context core(gl_api::core);
    EXPECT_EQ(error_check_format_and_type(core.ctx, GL_STENCIL_INDEX, GL_BITMAP), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(texture_base_format_enum(core.ctx, GL_LUMINANCE8), -1);
  }
  test_context es(gl_api::es2);
  // The other direction: ES takes the OES half-float enum, which the desktop tables refuse with
  // GL_INVALID_ENUM.
  EXPECT_EQ(error_check_format_and_type(es.ctx, GL_RGBA, GL_HALF_FLOAT_OES), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace brelind
