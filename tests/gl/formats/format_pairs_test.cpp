// Every format and type that an application can name, against the tables of the GL and GL ES standards: which pairs
// each kind of context takes for a transfer, and which it refuses with which error.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gl/formats/format_validation.h"
#include "gl/formats/internal_formats.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Short names let a row of a table hold one error per column and still fit on a line. They are of
// type GLenum, the type of the error lists they fill.
constexpr GLenum ok = GL_NO_ERROR, E = GL_INVALID_ENUM, O = GL_INVALID_OPERATION;

// A group of types that are expected to get the same answer as each other from each format. What
// counts is the position in the vector, which picks the column of errors; the name shows up only
// in failure messages.
struct type_class {
  const char* name;
  std::vector<GLenum> types;
};

// Formats that share one list of errors. errors[i] holds for each format of the row with each type
// of classes[i], so a new type class needs a new column in each row that is checked against it.
struct format_row {
  std::vector<GLenum> formats;
  std::vector<GLenum> errors;  // one for each type class
};

// Runs every pair of the table and names each one that gives another error.
void expect_table(const gl_context& ctx, const std::vector<type_class>& classes, const std::vector<format_row>& rows) {
  for (const format_row& row : rows) {
    // The loop below reads errors[i] for each class, so a row that is too short would be read past
    // its end. ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(row.errors.size(), classes.size());
    // A row of two formats against the 30 types of desktop_types makes 60 checks. EXPECT rather
    // than ASSERT lets one run list each pair that differs.
    for (GLenum format : row.formats)
      for (size_t i = 0; i < classes.size(); ++i)
        for (GLenum type : classes[i].types)
          EXPECT_EQ(error_check_format_and_type(ctx, format, type), row.errors[i])
              << gl_enum_name(format) << " with " << gl_enum_name(type) << " (" << classes[i].name << ")";
  }
}

// The order here is the order of the error columns below. Types are kept apart where some format
// tells them apart: GL_ABGR_EXT takes T4 but not T5, and GL_RED gives GL_INVALID_OPERATION for T7
// but GL_INVALID_ENUM for T8. The types of the last class are refused as unknown by each format.
const std::vector<type_class> desktop_types = {
    {"T0", {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT}},
    {"T1", {GL_FLOAT, GL_HALF_FLOAT}},
    {"T2", {GL_BITMAP}},
    {"T3", {GL_UNSIGNED_BYTE_3_3_2, GL_UNSIGNED_BYTE_2_3_3_REV, GL_UNSIGNED_SHORT_5_6_5, GL_UNSIGNED_SHORT_5_6_5_REV}},
    {"T4",
     {GL_UNSIGNED_SHORT_4_4_4_4, GL_UNSIGNED_SHORT_4_4_4_4_REV, GL_UNSIGNED_INT_8_8_8_8, GL_UNSIGNED_INT_8_8_8_8_REV}},
    {"T5",
     {GL_UNSIGNED_SHORT_5_5_5_1, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_UNSIGNED_INT_10_10_10_2,
      GL_UNSIGNED_INT_2_10_10_10_REV}},
    {"T6", {GL_UNSIGNED_INT_24_8, GL_FLOAT_32_UNSIGNED_INT_24_8_REV}},
    {"T7", {GL_UNSIGNED_INT_10F_11F_11F_REV}},
    {"T8", {GL_UNSIGNED_INT_5_9_9_9_REV}},
    {"other", {GL_HALF_FLOAT_OES, GL_DOUBLE, GL_FIXED, 0x2802, GL_NONE}},
};

// These share a row because they take the plain integer types and no packed one, whatever their
// number of components. GL_BGR_INTEGER belongs here, while GL_RGB_INTEGER has a row of its own
// since it also takes T3.
const std::vector<GLenum> single_integer_formats = {
    GL_RED_INTEGER, GL_GREEN_INTEGER, GL_BLUE_INTEGER,          GL_ALPHA_INTEGER,
    GL_RG_INTEGER,  GL_BGR_INTEGER,   GL_LUMINANCE_INTEGER_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT};

// To read a row, count along desktop_types: the fourth column of GL_RGB is ok, so GL_RGB with
// GL_UNSIGNED_SHORT_5_6_5 passes, while GL_RGBA has O there because a three-channel packing cannot
// hold four components. GL_BITMAP, the third column, goes only with the two index formats.
TEST(format_pairs, desktop_compatibility_table) {
  test_context c(gl_api::compat);
  expect_table(
      c.ctx, desktop_types,
      {
          {{GL_COLOR_INDEX, GL_STENCIL_INDEX}, {ok, ok, ok, O, O, O, O, O, E, E}},
          {{GL_DEPTH_COMPONENT, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_BGR, GL_RG},
           {ok, ok, E, O, O, O, O, O, E, E}},
          {{GL_RGB}, {ok, ok, E, ok, O, O, O, ok, ok, E}},
          {{GL_RGBA, GL_BGRA}, {ok, ok, E, O, ok, ok, O, O, E, E}},
          {{GL_ABGR_EXT}, {ok, ok, E, O, ok, O, O, O, E, E}},
          {single_integer_formats, {ok, E, E, O, O, O, O, O, E, E}},
          {{GL_RGB_INTEGER}, {ok, E, E, ok, O, O, O, O, E, E}},
          {{GL_RGBA_INTEGER, GL_BGRA_INTEGER}, {ok, E, E, O, ok, ok, O, O, E, E}},
          {{GL_DEPTH_STENCIL}, {E, E, E, E, E, E, ok, E, E, E}},
          {{GL_INTENSITY, GL_RGBA8, GL_SRGB, GL_NONE, GL_TEXTURE_2D}, {E, E, E, E, E, E, E, E, E, E}},
      });
  // The YCbCr format takes only its own types.
  expect_table(c.ctx, desktop_types, {{{GL_YCBCR_VORL}, {O, O, E, O, O, O, O, O, O, E}}});
  // The two 8_8 types are in no class of desktop_types, so they are checked by hand. Another
  // format with one of them gives GL_INVALID_ENUM, as for an unknown type, not
  // GL_INVALID_OPERATION.
  EXPECT_EQ(error_check_format_and_type(c.ctx, GL_YCBCR_VORL, GL_UNSIGNED_SHORT_8_8_APPLE), ok);
  EXPECT_EQ(error_check_format_and_type(c.ctx, GL_YCBCR_VORL, GL_UNSIGNED_SHORT_8_8_REV_APPLE), ok);
  EXPECT_EQ(error_check_format_and_type(c.ctx, GL_RGB, GL_UNSIGNED_SHORT_8_8_APPLE), E);
}

// Read against the compatibility table, GL_STENCIL_INDEX changes in one column only, GL_BITMAP,
// from ok to E. The GL_RGB, GL_RED_INTEGER and GL_RG_INTEGER rows are the same in both, which
// shows that the profile leaves them alone.
TEST(format_pairs, the_core_profile_drops_indices_bitmaps_and_luminance_integers) {
  test_context c(gl_api::core);
  expect_table(
      c.ctx, desktop_types,
      {
          {{GL_COLOR_INDEX, GL_LUMINANCE_INTEGER_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT}, {E, E, E, E, E, E, E, E, E, E}},
          {{GL_STENCIL_INDEX}, {ok, ok, E, O, O, O, O, O, E, E}},
          {{GL_RGB}, {ok, ok, E, ok, O, O, O, ok, ok, E}},
          {{GL_RED_INTEGER, GL_RG_INTEGER}, {ok, E, E, O, O, O, O, O, E, E}},
      });
}

// Each extension that the table depends on, taken away: what its pairs give then.
TEST(format_pairs, desktop_pairs_follow_their_extensions) {
  using enum gl_extension;
  // The error tells what the extension brought. Without ARB_texture_rgb10_a2ui only the packed
  // pairs of the integer formats go, with O, and bytes still pass; without EXT_texture_integer the
  // format itself is unknown, which gives E. In the same way GL_YCBCR_VORL with bytes turns from O
  // into E. The two ok rows guard against refusing too much.
  const struct {
    gl_extension extension;
    GLenum format, type, error;
  } cases[] = {
      {ARB_texture_rg, GL_RG, GL_UNSIGNED_BYTE, E},
      {ARB_texture_rg, GL_RG_INTEGER, GL_INT, E},
      {ARB_texture_rgb10_a2ui, GL_RGB_INTEGER, GL_UNSIGNED_SHORT_5_6_5, O},
      {ARB_texture_rgb10_a2ui, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, O},
      {ARB_texture_rgb10_a2ui, GL_BGRA_INTEGER, GL_UNSIGNED_INT_8_8_8_8, O},
      {ARB_texture_rgb10_a2ui, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, ok},
      {EXT_texture_integer, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, E},
      {EXT_texture_integer, GL_ALPHA_INTEGER, GL_INT, E},
      {ARB_depth_buffer_float, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, E},
      {ARB_depth_buffer_float, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, ok},
      {EXT_packed_float, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, E},
      {EXT_texture_shared_exponent, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, E},
      {VORL_ycbcr_texture, GL_YCBCR_VORL, GL_UNSIGNED_SHORT_8_8_APPLE, E},
      {VORL_ycbcr_texture, GL_YCBCR_VORL, GL_UNSIGNED_BYTE, E},
  };
  for (const auto& c : cases) {
    // A context for each case, so that a flag cleared for one is not still cleared for the next.
    // The flag is cleared after the context is built, so the check has to read it at the time of
    // the call.
    test_context test(gl_api::compat, 21);
    test.ctx.extensions[c.extension] = false;
    EXPECT_EQ(error_check_format_and_type(test.ctx, c.format, c.type), c.error)
        << gl_enum_name(c.format) << " with " << gl_enum_name(c.type) << " without extension " << int(c.extension);
  }
}

// Columns of the ES tables. GL_UNSIGNED_SHORT_5_6_5 stands alone because only GL_RGB takes it, and
// 2_10_10_10_REV because GL_RGB and GL_RGBA both do. The ES 1 test picks the first three classes
// by index, so moving them changes that test too.
const std::vector<type_class> es_types = {
    {"T0 and float", {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_FLOAT}},
    {"4444 and 5551",
     {GL_UNSIGNED_SHORT_4_4_4_4, GL_UNSIGNED_SHORT_4_4_4_4_REV, GL_UNSIGNED_SHORT_5_5_5_1,
      GL_UNSIGNED_SHORT_1_5_5_5_REV}},
    {"565", {GL_UNSIGNED_SHORT_5_6_5}},
    {"2_10_10_10_REV", {GL_UNSIGNED_INT_2_10_10_10_REV}},
    {"24_8", {GL_UNSIGNED_INT_24_8}},
    {"HALF_FLOAT_OES", {GL_HALF_FLOAT_OES}},
    {"other",
     {GL_HALF_FLOAT, GL_BITMAP, GL_UNSIGNED_BYTE_3_3_2, GL_UNSIGNED_INT_8_8_8_8, GL_UNSIGNED_INT_10F_11F_11F_REV,
      GL_UNSIGNED_INT_5_9_9_9_REV, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DOUBLE}},
};

// Plain GL_HALF_FLOAT is an unknown type here and sits in the last class; the half floats of ES
// 2.0 come under GL_HALF_FLOAT_OES. GL_DEPTH_STENCIL answers E to the plain types but O to the
// packed ones it does not take. The last row holds formats that ES 2.0 does not know, so the type
// makes no difference.
TEST(format_pairs, es2_table) {
  test_context c(gl_api::es2, 20);
  expect_table(c.ctx, es_types,
               {
                   {{GL_DEPTH_COMPONENT}, {ok, O, O, O, ok, O, E}},
                   {{GL_RED, GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RG}, {ok, O, O, O, O, ok, E}},
                   {{GL_RGB}, {ok, O, ok, ok, O, ok, E}},
                   {{GL_RGBA}, {ok, ok, O, ok, O, ok, E}},
                   {{GL_BGR}, {ok, O, O, O, O, O, E}},
                   {{GL_BGRA}, {ok, ok, O, ok, O, O, E}},
                   {{GL_DEPTH_STENCIL}, {E, O, O, O, ok, O, E}},
                   {{GL_RGBA_INTEGER, GL_STENCIL_INDEX, GL_INTENSITY, GL_ABGR_EXT, GL_COLOR_INDEX, GL_RGBA8},
                    {E, E, E, E, E, E, E}},
               });

  using enum gl_extension;
  // From here on the one context loses its extensions one after another and never gets them back,
  // so the table above has to run first. Without this one GL_RG is unknown, but GL_RED still takes
  // bytes and loses only its half floats.
  c.ctx.extensions[ARB_texture_rg] = false;
  EXPECT_EQ(error_check_format_and_type(c.ctx, GL_RG, GL_UNSIGNED_BYTE), E);
  EXPECT_EQ(error_check_format_and_type(c.ctx, GL_RED, GL_HALF_FLOAT_OES), O);
  EXPECT_EQ(error_check_format_and_type(c.ctx, GL_RED, GL_UNSIGNED_BYTE), ok);
  // Each of these types is ok with GL_RGBA in the table above. Once its extension is gone the type
  // itself is unknown, so the error is E and not O. The cast on GL_FLOAT makes the second member
  // of the pair a GLenum.
  for (const auto [extension, type] : {std::pair{OES_texture_float, GLenum(GL_FLOAT)},
                                       {OES_texture_half_float, GL_HALF_FLOAT_OES},
                                       {EXT_texture_type_2_10_10_10_REV, GL_UNSIGNED_INT_2_10_10_10_REV}}) {
    c.ctx.extensions[extension] = false;
    EXPECT_EQ(error_check_format_and_type(c.ctx, GL_RGBA, type), E) << gl_enum_name(type);
  }
}

// OpenGL ES 1 has only colour formats, and no float, half-float or 2_10_10_10 types, whatever the driver offers. Its
// alpha and luminance textures take bytes.
TEST(format_pairs, es1_table) {
  test_context c(gl_api::es1, 11);
  const std::vector<type_class> types = {
      es_types[0],
      es_types[1],
      es_types[2],
      {"24_8", {GL_UNSIGNED_INT_24_8}},
      {"other", {GL_FLOAT, GL_HALF_FLOAT_OES, GL_HALF_FLOAT, GL_UNSIGNED_INT_2_10_10_10_REV, GL_BITMAP}},
  };
  // Without the float row of the first class.
  std::vector<type_class> classes = types;
  // GL_FLOAT also stands in the last class, where E is expected. Left in the first class as well,
  // it would be expected to pass and to fail with the same format. The change is made to a copy,
  // so es_types keeps its float.
  std::erase(classes[0].types, GLenum(GL_FLOAT));
  expect_table(c.ctx, classes,
               {
                   {{GL_RGB}, {ok, O, ok, O, E}},
                   {{GL_RGBA, GL_BGRA}, {ok, ok, O, O, E}},
                   {{GL_BGR, GL_RED, GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA}, {ok, O, O, O, E}},
                   {{GL_RG, GL_RGBA_INTEGER, GL_INTENSITY, GL_COLOR_INDEX, GL_DEPTH_COMPONENT, GL_DEPTH_STENCIL},
                    {E, E, E, E, E}},
               });
}

// The texture images of OpenGL ES 2.0: BGRA only in two dimensions, RG only with its extension.
TEST(format_pairs, es2_texture_images) {
  test_context c(gl_api::es2, 20);
  // This check is narrower than the one for transfers and has its own errors. GL_BGRA with 4_4_4_4
  // and GL_DEPTH_COMPONENT with GL_FLOAT pass in es2_table but give O here. A format that cannot
  // make a texture image, or not in that many dimensions, gives GL_INVALID_VALUE.
  const struct {
    GLenum format, type;
    unsigned dimensions;
    GLenum error;
  } cases[] = {
      {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 2, ok},
      {GL_DEPTH_COMPONENT, GL_FLOAT, 2, O},
      {GL_LUMINANCE_ALPHA, GL_HALF_FLOAT_OES, 2, ok},
      {GL_ALPHA, GL_UNSIGNED_SHORT_5_6_5, 2, O},
      {GL_RG, GL_FLOAT, 2, ok},
      {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 3, ok},
      {GL_RGB, GL_UNSIGNED_SHORT_4_4_4_4, 2, O},
      {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2, ok},
      {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 2, ok},
      {GL_RGBA, GL_UNSIGNED_INT_24_8, 2, O},
      {GL_BGRA, GL_UNSIGNED_BYTE, 2, ok},
      {GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4, 2, O},
      {GL_BGRA, GL_UNSIGNED_BYTE, 3, GL_INVALID_VALUE},
      {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 2, ok},
      {GL_DEPTH_STENCIL, GL_UNSIGNED_INT, 2, O},
      {GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 2, GL_INVALID_VALUE},
      {GL_BGR, GL_UNSIGNED_BYTE, 2, GL_INVALID_VALUE},
  };
  // All cases share one context, so they must run before the extensions below are cleared: the
  // GL_RG and 2_10_10_10_REV rows count on them.
  for (const auto& t : cases)
    EXPECT_EQ(es_error_check_format_and_type(c.ctx, t.format, t.type, t.dimensions), t.error)
        << gl_enum_name(t.format) << " with " << gl_enum_name(t.type) << " in " << t.dimensions << " dimensions";
  // GL_RED goes together with GL_RG here, though error_check_format_and_type still takes GL_RED
  // with bytes when this flag is off.
  c.ctx.extensions[gl_extension::ARB_texture_rg] = false;
  EXPECT_EQ(es_error_check_format_and_type(c.ctx, GL_RED, GL_UNSIGNED_BYTE, 2), GLenum(GL_INVALID_VALUE));
  c.ctx.extensions[gl_extension::EXT_texture_type_2_10_10_10_REV] = false;
  EXPECT_EQ(es_error_check_format_and_type(c.ctx, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 2), O);
}

// Unsized internal formats take their own pairs, BGRA every one; compressed and sized ones theirs, and their
// extensions decide whether they are internal formats at all.
TEST(format_pairs, es3_internal_formats_with_and_without_extensions) {
  using enum gl_extension;
  // O means that the internal format is known but the pair does not suit it; GL_INVALID_VALUE
  // means that the context does not know the internal format. GL_RGBA16 shows both reasons for the
  // second: version 30 lacks it, and so does version 32 without EXT_texture_norm16. An empty
  // missing keeps each extension.
  const struct {
    unsigned version;
    std::optional<gl_extension> missing;
    GLenum format, type, internal_format, error;
  } cases[] = {
      {32, {}, GL_RGB, GL_FLOAT, GL_BGRA, ok},
      {32, {}, GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT, ok},
      {32, {}, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH_STENCIL, ok},
      {32, {}, GL_RGBA, GL_HALF_FLOAT, GL_RGBA, O},
      {32, {}, GL_RG, GL_HALF_FLOAT, GL_RG, ok},
      {32, {}, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA, ok},
      {32, {}, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, GL_STENCIL_INDEX, O},
      {32, {}, GL_RGB, GL_UNSIGNED_BYTE, GL_SRGB, O},
      {32, OES_texture_float, GL_RGB, GL_FLOAT, GL_RGB, O},
      {32, OES_texture_half_float, GL_RED, GL_HALF_FLOAT, GL_RED, O},
      {32, EXT_texture_type_2_10_10_10_REV, GL_RGB, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB, O},
      {32, {}, GL_RED, GL_FLOAT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, O},
      {32, {}, GL_RGB, GL_FLOAT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, ok},
      {32, {}, GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, ok},
      {30, {}, GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, GL_INVALID_VALUE},
      {32, EXT_texture_norm16, GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, GL_INVALID_VALUE},
      {32, {}, GL_RG, GL_UNSIGNED_BYTE, GL_COMPRESSED_RG_RGTC2, ok},
      {32, EXT_texture_compression_rgtc, GL_RG, GL_UNSIGNED_BYTE, GL_COMPRESSED_RG_RGTC2, GL_INVALID_VALUE},
      {32, EXT_texture_sRGB_R8, GL_RED, GL_UNSIGNED_BYTE, GL_SR8_EXT, GL_INVALID_VALUE},
      {32, EXT_texture_sRGB_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_SRG8_EXT, GL_INVALID_VALUE},
      {32, {}, GL_RG, GL_UNSIGNED_BYTE, GL_SRG8_EXT, ok},
      {32, {}, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_BPTC_UNORM, ok},
      {32, EXT_texture_compression_bptc, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_INVALID_VALUE},
      {32, EXT_texture_compression_bptc, GL_RGB, GL_FLOAT, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, GL_INVALID_VALUE},
      {32, OES_texture_stencil8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, GL_STENCIL_INDEX8, GL_INVALID_VALUE},
      {32, {}, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, GL_STENCIL_INDEX8, ok},
      {32, {}, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB5_A1, ok},
      {32, {}, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT32, O},
      {32, {}, GL_RGB, GL_UNSIGNED_BYTE, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, O},
  };
  for (const auto& t : cases) {
    test_context c(gl_api::es2, t.version);
    if (t.missing) c.ctx.extensions[*t.missing] = false;
    // Two flags stand for stencil textures and a row can name only one, so the second is cleared
    // here. The comparison is false when missing is empty.
    if (t.missing == OES_texture_stencil8) c.ctx.extensions[ARB_texture_stencil8] = false;
    EXPECT_EQ(es3_error_check_format_and_type(c.ctx, t.format, t.type, t.internal_format), t.error)
        << gl_enum_name(t.internal_format) << " from " << gl_enum_name(t.format) << " with " << gl_enum_name(t.type)
        << " in ES " << t.version;
  }
}

TEST(format_pairs, es3_colour_renderable_and_filterable_formats_follow_their_extensions) {
  using enum gl_extension;
  test_context c(gl_api::es2, 32);
  // The two answers are independent. GL_RGBA32F without OES_texture_float_linear can be rendered
  // to but not filtered, and without EXT_color_buffer_float it is the other way round. GL_RG16
  // without EXT_texture_norm16 loses both.
  const struct {
    GLenum format;
    std::vector<gl_extension> removed;
    bool renderable, filterable;
  } cases[] = {
      {GL_RGB10_A2UI, {}, true, false},
      {GL_RGB9_E5, {}, false, true},
      {GL_RGB16F, {EXT_color_buffer_half_float}, false, true},
      {GL_RGBA32F, {OES_texture_float_linear}, true, false},
      {GL_RGBA32F, {EXT_color_buffer_float}, false, true},
      {GL_RGBA8_SNORM, {EXT_render_snorm}, false, true},
      {GL_R16_SNORM, {}, true, true},
      {GL_R16_SNORM, {EXT_render_snorm}, false, true},
      {GL_RG16, {EXT_texture_norm16}, false, false},
      {GL_RGB16, {}, false, true},
      {GL_RGB32I, {}, false, false},
      {GL_DEPTH_COMPONENT16, {}, false, false},
  };
  for (const auto& t : cases) {
    for (gl_extension e : t.removed) c.ctx.extensions[e] = false;
    EXPECT_EQ(is_es3_color_renderable(c.ctx, t.format), t.renderable) << gl_enum_name(t.format);
    EXPECT_EQ(is_es3_texture_filterable(c.ctx, t.format), t.filterable) << gl_enum_name(t.format);
    // The context is shared, so each case puts back what it took. This sets the flag to true
    // whatever it was before, so a case should name only extensions that the context starts with.
    for (gl_extension e : t.removed) c.ctx.extensions[e] = true;
  }
}

}  // namespace
}  // namespace brelind
