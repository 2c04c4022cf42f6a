/*
 * Checks the format and type of client pixels, and returns the GL error to raise, or GL_NO_ERROR.
 * There are three entry points: one checks a pair for any API and hands it to the desktop, ES 1 or
 * later ES rules, and two apply the stricter ES rules for texture images, the second of them with
 * the internal format. Most rules first ask whether each enum is known at all and only then
 * whether the two fit, because the error depends on which test fails. Nothing here changes the
 * context or records the error; that is left to the caller.
 */
#include "gl/formats/format_validation.h"

#include <algorithm>

#include "gl/formats/format_features.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/records/context/context_profile.h"

namespace brelind {
namespace {

using enum format_feature;

// The cast brings arguments of different integer types to GLenum, so the comparison never mixes
// signedness.
template <class... Values>
bool is_one_of(GLenum value, Values... values) {
  return ((value == GLenum(values)) || ...);
}

GLenum operation_error_unless(bool allowed) { return allowed ? GL_NO_ERROR : GL_INVALID_OPERATION; }

bool desktop_knows_format(const context_profile& ctx, GLenum format) {
  // An integer format differs from its plain form, and that difference is the test for integer
  // formats throughout. GL_RG_INTEGER has the plain form GL_RG, so it needs both the integer and
  // the rg feature.
  const GLenum plain = integer_format_to_plain(format);
  // GL_INTENSITY is excluded by name because GL has it as an internal format but not as a format
  // of client pixels.
  if (format_enum_component_count(format) < 0 || format == GL_INTENSITY) return false;
  if (ctx.is_core() && is_one_of(format, GL_COLOR_INDEX, GL_LUMINANCE_INTEGER_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT))
    return false;
  return (plain == format || has_format_feature(ctx, integer)) && (plain != GL_RG || has_format_feature(ctx, rg)) &&
         (format != GL_YCBCR_VORL || has_format_feature(ctx, ycbcr));
}

bool desktop_knows_type(const context_profile& ctx, GLenum type) {
  switch (type) {
    // OpenGL ES has its own token for half floats, with a different value from the desktop's
    // GL_HALF_FLOAT, which goes through the default.
    case GL_HALF_FLOAT_OES: return false;
    case GL_BITMAP: return !ctx.is_core();
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return has_format_feature(ctx, depth_float);
    case GL_UNSIGNED_INT_10F_11F_11F_REV: return has_format_feature(ctx, packed_float);
    case GL_UNSIGNED_INT_5_9_9_9_REV: return has_format_feature(ctx, shared_exponent);
    default: return group_of_type(type) != type_group::unknown;
  }
}

GLenum check_desktop_pair(const context_profile& ctx, GLenum format, GLenum type) {
  if (!desktop_knows_format(ctx, format) || !desktop_knows_type(ctx, type)) return GL_INVALID_ENUM;
  const type_group group = group_of_type(type);
  const auto enum_error_unless = [](bool allowed) { return allowed ? GL_NO_ERROR : GL_INVALID_ENUM; };
  // GL_DEPTH_STENCIL is settled here, so the switch below sees that type group only with formats
  // that do not fit it.
  if (format == GL_DEPTH_STENCIL) return enum_error_unless(group == type_group::depth_stencil);
  // GL_BITMAP is let through to its case below, so that with YCbCr it gives GL_INVALID_ENUM, while
  // another wrong type such as GL_UNSIGNED_BYTE gives GL_INVALID_OPERATION.
  if (format == GL_YCBCR_VORL && group != type_group::bitmap) return operation_error_unless(group == type_group::ycbcr);

  const GLenum plain = integer_format_to_plain(format);
  // Plain formats may always use packed types, subject to the cases below. Integer formats may do
  // so only with rgb10_a2ui; without it GL_RGBA_INTEGER with GL_UNSIGNED_INT_2_10_10_10_REV is
  // GL_INVALID_OPERATION.
  const bool may_pack = plain == format || has_format_feature(ctx, rgb10_a2ui);
  switch (group) {
    case type_group::integer: return GL_NO_ERROR;
    // Integer formats take no float data, and the error is for the enum, not the operation.
    case type_group::floating: return enum_error_unless(plain == format);
    case type_group::bitmap: return enum_error_unless(is_one_of(format, GL_COLOR_INDEX, GL_STENCIL_INDEX));
    case type_group::three_fields: return operation_error_unless(may_pack && plain == GL_RGB);
    case type_group::four_equal_fields:
      return operation_error_unless(may_pack && is_one_of(plain, GL_RGBA, GL_BGRA, GL_ABGR_EXT));
    case type_group::four_fields: return operation_error_unless(may_pack && is_one_of(plain, GL_RGBA, GL_BGRA));
    case type_group::depth_stencil: return GL_INVALID_OPERATION;
    case type_group::packed_float: return operation_error_unless(format == GL_RGB);
    // A mismatch is an enum error here, though the same mistake with the packed float type above
    // is an operation error.
    case type_group::shared_exponent: return enum_error_unless(format == GL_RGB);
    // Also reached by the YCbCr types when the format is not GL_YCBCR_VORL.
    default: return GL_INVALID_ENUM;
  }
}

// One format and type with the sized internal formats that accept it. Places left over in the
// array are 0, so a search for internal format 0 would match them.
struct es_combination {
  GLenum format, type;
  std::array<GLenum, 6> internal_formats;
};

// The sized internal formats of OpenGL ES 3.2, table 8.2, with those of its extensions.
#define INTEGER_COMBINATIONS(format, sized)                                         \
  {format, GL_UNSIGNED_BYTE, {sized##8UI}}, {format, GL_BYTE, {sized##8I}},         \
      {format, GL_UNSIGNED_SHORT, {sized##16UI}}, {format, GL_SHORT, {sized##16I}}, \
      {format, GL_UNSIGNED_INT, {sized##32UI}}, {                                   \
    format, GL_INT, {sized##32I}                                                    \
  }
// check_es_pair looks only at the format and type of a row, while es3_error_check_format_and_type
// also looks for the internal format. The macro pastes names together, so GL_R with 8UI becomes
// GL_R8UI. An internal format may stand in several rows: GL_RGB565 is in those for bytes, for
// 5_6_5 and for 2_10_10_10_REV.
constexpr es_combination es_sized_combinations[] = {
    {GL_RGBA,
     GL_UNSIGNED_BYTE,
     {GL_RGBA8, GL_RGB5_A1, GL_RGBA4, GL_SRGB8_ALPHA8, GL_COMPRESSED_RGBA_BPTC_UNORM,
      GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM}},
    {GL_RGBA, GL_BYTE, {GL_RGBA8_SNORM}},
    {GL_RGBA, GL_UNSIGNED_SHORT, {GL_RGBA16}},
    {GL_RGBA, GL_SHORT, {GL_RGBA16_SNORM}},
    {GL_RGBA, GL_HALF_FLOAT, {GL_RGBA16F}},
    {GL_RGBA, GL_FLOAT, {GL_RGBA32F, GL_RGBA16F}},
    {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, {GL_RGBA4}},
    {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, {GL_RGB5_A1}},
    {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, {GL_RGB10_A2, GL_RGB5_A1}},
    {GL_RGB, GL_UNSIGNED_BYTE, {GL_RGB8, GL_SRGB8, GL_RGB565}},
    {GL_RGB, GL_BYTE, {GL_RGB8_SNORM}},
    {GL_RGB, GL_UNSIGNED_SHORT, {GL_RGB16}},
    {GL_RGB, GL_SHORT, {GL_RGB16_SNORM}},
    {GL_RGB, GL_HALF_FLOAT, {GL_RGB16F, GL_R11F_G11F_B10F, GL_RGB9_E5}},
    {GL_RGB,
     GL_FLOAT,
     {GL_RGB32F, GL_RGB16F, GL_R11F_G11F_B10F, GL_RGB9_E5, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT,
      GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT}},
    {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {GL_RGB565}},
    {GL_RGB, GL_UNSIGNED_INT_2_10_10_10_REV, {GL_RGB8, GL_RGB10, GL_RGB565}},
    {GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, {GL_R11F_G11F_B10F}},
    {GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, {GL_RGB9_E5}},
    {GL_RG, GL_UNSIGNED_BYTE, {GL_RG8, GL_COMPRESSED_RG_RGTC2, GL_SRG8_EXT}},
    {GL_RG, GL_BYTE, {GL_RG8_SNORM, GL_COMPRESSED_SIGNED_RG_RGTC2}},
    {GL_RG, GL_UNSIGNED_SHORT, {GL_RG16}},
    {GL_RG, GL_SHORT, {GL_RG16_SNORM}},
    {GL_RG, GL_HALF_FLOAT, {GL_RG16F}},
    {GL_RG, GL_HALF_FLOAT_OES, {GL_RG16F}},
    {GL_RG, GL_FLOAT, {GL_RG16F, GL_RG32F}},
    {GL_RED, GL_UNSIGNED_BYTE, {GL_R8, GL_COMPRESSED_RED_RGTC1, GL_SR8_EXT}},
    {GL_RED, GL_BYTE, {GL_R8_SNORM, GL_COMPRESSED_SIGNED_RED_RGTC1}},
    {GL_RED, GL_UNSIGNED_SHORT, {GL_R16}},
    {GL_RED, GL_SHORT, {GL_R16_SNORM}},
    {GL_RED, GL_HALF_FLOAT, {GL_R16F}},
    {GL_RED, GL_HALF_FLOAT_OES, {GL_R16F}},
    {GL_RED, GL_FLOAT, {GL_R16F, GL_R32F}},
    INTEGER_COMBINATIONS(GL_RGBA_INTEGER, GL_RGBA),
    INTEGER_COMBINATIONS(GL_RGB_INTEGER, GL_RGB),
    INTEGER_COMBINATIONS(GL_RG_INTEGER, GL_RG),
    INTEGER_COMBINATIONS(GL_RED_INTEGER, GL_R),
    {GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, {GL_RGB10_A2UI}},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, {GL_DEPTH_COMPONENT16}},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24}},
    {GL_DEPTH_COMPONENT, GL_FLOAT, {GL_DEPTH_COMPONENT32F}},
    {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, {GL_DEPTH24_STENCIL8}},
    {GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, {GL_DEPTH32F_STENCIL8}},
    {GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, {GL_STENCIL_INDEX8}},
    {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE4_ALPHA4}},
    {GL_LUMINANCE, GL_UNSIGNED_BYTE, {GL_LUMINANCE8}},
    {GL_ALPHA, GL_UNSIGNED_BYTE, {GL_ALPHA8}},
    {GL_BGRA, GL_UNSIGNED_BYTE, {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA8_EXT}},
};
#undef INTEGER_COMBINATIONS

template <class Predicate>
bool any_es_combination(Predicate predicate) {
  return std::ranges::any_of(es_sized_combinations, predicate);
}

// Includes GL_RED and GL_RG without asking for the rg feature, so callers that care must test it
// themselves.
bool is_es_base_color_format(GLenum format) {
  return is_one_of(format, GL_RGBA, GL_RGB, GL_RG, GL_RED, GL_LUMINANCE_ALPHA, GL_LUMINANCE, GL_ALPHA);
}

// The pairs that need no sized internal format: OpenGL ES 2.0, table 3.4, with its extensions.
bool is_es2_pair(const context_profile& ctx, GLenum format, GLenum type) {
  switch (type) {
    // GL_BGRA goes with unsigned bytes only; the other types below do not accept it.
    case GL_UNSIGNED_BYTE: return is_es_base_color_format(format) || format == GL_BGRA;
    case GL_FLOAT:
    // Only the format is judged here. is_es3_unsized_pair tests the float extensions before it
    // comes to this.
    case GL_HALF_FLOAT_OES: return is_es_base_color_format(format);
    case GL_UNSIGNED_SHORT_5_6_5: return format == GL_RGB;
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1: return format == GL_RGBA;
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return is_one_of(format, GL_RGBA, GL_RGB) && has_format_feature(ctx, unsized_rgb10);
    case GL_UNSIGNED_SHORT:
    case GL_UNSIGNED_INT: return format == GL_DEPTH_COMPONENT;
    case GL_UNSIGNED_INT_24_8: return format == GL_DEPTH_STENCIL;
    default: return false;
  }
}

// Adds to the ES 2 pairs what an ES 3 context accepts with an unsized internal format, and makes
// the float types depend on their extensions.
bool is_es3_unsized_pair(const context_profile& ctx, GLenum format, GLenum type) {
  switch (type) {
    case GL_FLOAT:
      // Float depth is named separately because is_es2_pair accepts only colour formats with
      // GL_FLOAT.
      return has_format_feature(ctx, unsized_float) && (format == GL_DEPTH_COMPONENT || is_es2_pair(ctx, format, type));
    case GL_HALF_FLOAT_OES: return has_format_feature(ctx, unsized_half_float) && is_es2_pair(ctx, format, type);
    case GL_HALF_FLOAT: return has_format_feature(ctx, unsized_half_float) && is_one_of(format, GL_RED, GL_RG);
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return format == GL_DEPTH_STENCIL;
    default: return is_es2_pair(ctx, format, type);
  }
}

bool es_knows_format(const context_profile& ctx, GLenum format) {
  if (format == GL_RG) return has_format_feature(ctx, rg);
  if (is_es_base_color_format(format) || is_one_of(format, GL_BGR, GL_BGRA, GL_DEPTH_COMPONENT, GL_DEPTH_STENCIL))
    return true;
  // The remaining formats, such as the integer ones and GL_STENCIL_INDEX, are known only from ES
  // 3.0 on, and only because a row of the table uses them.
  return ctx.is_es(30) && any_es_combination([&](const es_combination& c) { return c.format == format; });
}

bool es_knows_type(const context_profile& ctx, GLenum type) {
  switch (type) {
    case GL_FLOAT: return ctx.is_es(30) || has_format_feature(ctx, unsized_float);
    case GL_HALF_FLOAT_OES: return has_format_feature(ctx, unsized_half_float);
    case GL_UNSIGNED_INT_2_10_10_10_REV: return ctx.is_es(30) || has_format_feature(ctx, unsized_rgb10);
    case GL_HALF_FLOAT:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return ctx.is_es(30);
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_INT_24_8: return true;
    // Types of the integer group need no version or extension. Anything else not listed above is
    // unknown to OpenGL ES.
    default: return group_of_type(type) == type_group::integer;
  }
}

// Wider than the tables for texture images, because pixels are also read back in these forms.
GLenum check_es_pair(const context_profile& ctx, GLenum format, GLenum type) {
  if (!es_knows_format(ctx, format) || !es_knows_type(ctx, type)) return GL_INVALID_ENUM;
  // A listed pair is accepted whichever internal format it is listed for. From here on, only pairs
  // outside the table are left.
  if (ctx.is_es(30) &&
      any_es_combination([&](const es_combination& c) { return c.format == format && c.type == type; }))
    return GL_NO_ERROR;
  // Lets through pairs that no texture row has, such as GL_RGBA with GL_UNSIGNED_INT. Stencil and
  // integer formats get no such freedom: they have to be in the table, so GL_RGBA_INTEGER with
  // GL_FLOAT is GL_INVALID_OPERATION.
  if (type == GL_FLOAT || group_of_type(type) == type_group::integer) {
    if (format == GL_DEPTH_STENCIL) return ctx.is_es(30) ? GL_INVALID_OPERATION : GL_INVALID_ENUM;
    return operation_error_unless(format != GL_STENCIL_INDEX && !is_integer_format_enum(format));
  }
  switch (type) {
    case GL_HALF_FLOAT_OES:
      // es_knows_format requires the rg feature for GL_RG but not for GL_RED, so red is checked
      // here.
      return operation_error_unless(is_es_base_color_format(format) &&
                                    (format != GL_RED || has_format_feature(ctx, rg)));
    case GL_UNSIGNED_SHORT_5_6_5: return operation_error_unless(format == GL_RGB);
    case GL_UNSIGNED_INT_2_10_10_10_REV: return operation_error_unless(is_one_of(format, GL_RGB, GL_RGBA, GL_BGRA));
    case GL_UNSIGNED_INT_24_8: return operation_error_unless(is_one_of(format, GL_DEPTH_COMPONENT, GL_DEPTH_STENCIL));
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV: return operation_error_unless(is_one_of(format, GL_RGBA, GL_BGRA));
    // Left for the types that need ES 3.0, such as GL_HALF_FLOAT and GL_UNSIGNED_INT_5_9_9_9_REV.
    // Their valid pairs are all in the table and have returned already.
    default: return GL_INVALID_OPERATION;
  }
}

// OpenGL ES 1.1, table 3.4, with the BGRA of its extensions; it has no float, depth or integer pixels.
GLenum check_es1_pair(GLenum format, GLenum type) {
  const bool known_format =
      is_one_of(format, GL_RED, GL_BGR, GL_RGB, GL_RGBA, GL_BGRA, GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA);
  switch (type) {
    // An unknown format takes precedence over a mismatch, so it gives GL_INVALID_ENUM whatever the
    // type.
    case GL_UNSIGNED_SHORT_5_6_5: return known_format ? operation_error_unless(format == GL_RGB) : GL_INVALID_ENUM;
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
      return known_format ? operation_error_unless(is_one_of(format, GL_RGBA, GL_BGRA)) : GL_INVALID_ENUM;
    // The type is recognised, but no format known here goes with it, so the pair always fails.
    case GL_UNSIGNED_INT_24_8: return known_format ? GL_INVALID_OPERATION : GL_INVALID_ENUM;
    default: return known_format && group_of_type(type) == type_group::integer ? GL_NO_ERROR : GL_INVALID_ENUM;
  }
}

bool is_norm16(GLenum format) {
  return is_one_of(format, GL_R16, GL_RG16, GL_RGB16, GL_RGBA16, GL_R16_SNORM, GL_RG16_SNORM, GL_RGB16_SNORM,
                   GL_RGBA16_SNORM);
}

}  // namespace

GLenum error_check_format_and_type(const context_profile& ctx, GLenum format, GLenum type) {
  // ES 1 is asked about first, so such a context cannot fall into the wider rules for later ES
  // versions.
  if (ctx.is_es1()) return check_es1_pair(format, type);
  return ctx.is_es() ? check_es_pair(ctx, format, type) : check_desktop_pair(ctx, format, type);
}

GLenum es_error_check_format_and_type(const context_profile& ctx, GLenum format, GLenum type, unsigned dimensions) {
  // Red and RG are picked out before the general test, which would accept them without their
  // feature. GL_BGRA is known only for two-dimensional images.
  const bool known = is_one_of(format, GL_RED, GL_RG) ? has_format_feature(ctx, rg)
                     : format == GL_BGRA
                         ? dimensions == 2
                         : is_es_base_color_format(format) || is_one_of(format, GL_DEPTH_COMPONENT, GL_DEPTH_STENCIL);
  // An unknown format is GL_INVALID_VALUE here, not GL_INVALID_ENUM as in the general check.
  return known ? operation_error_unless(is_es2_pair(ctx, format, type)) : GL_INVALID_VALUE;
}

GLenum es3_error_check_format_and_type(const context_profile& ctx, GLenum format, GLenum type, GLenum internal_format) {
  // With an unsized internal format, the format and type decide how texels are stored, so the
  // format has to agree with it and the table of sized formats is not consulted. The one crossing
  // from GL_RGBA is to GL_BGRA data.
  if (is_unsized_format_enum(internal_format)) {
    const bool agrees =
        internal_format == format || internal_format == GL_BGRA || (internal_format == GL_RGBA && format == GL_BGRA);
    return operation_error_unless(agrees && is_es3_unsized_pair(ctx, format, type));
  }
  // The S3TC tokens are consecutive, so a range covers them. Only the format is examined; the type
  // plays no part.
  if (internal_format >= GL_COMPRESSED_RGB_S3TC_DXT1_EXT && internal_format <= GL_COMPRESSED_RGBA_S3TC_DXT5_EXT)
    return operation_error_unless(is_one_of(format, GL_RGB, GL_RGBA));
  // An internal format that the context does not have is GL_INVALID_VALUE, and this must be
  // settled before the search, which knows nothing of extensions.
  if (texture_base_format_enum(ctx, internal_format) < 0 ||
      (is_norm16(internal_format) && !has_format_feature(ctx, norm16)))
    return GL_INVALID_VALUE;

  // These are valid internal formats with no row in the table, so no pair can match them. Starting
  // from true makes the result GL_INVALID_OPERATION rather than GL_INVALID_VALUE.
  bool listed = internal_format == GL_DEPTH_COMPONENT32 || (internal_format >= GL_COMPRESSED_SRGB_S3TC_DXT1_EXT &&
                                                            internal_format <= GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT);
  // The search cannot stop at the first row with the internal format, since a later one may have
  // the right pair. GL_RGBA16F with GL_HALF_FLOAT succeeds at its row; with GL_UNSIGNED_BYTE it is
  // found in two rows, matches neither, and ends as GL_INVALID_OPERATION.
  for (const es_combination& combination : es_sized_combinations) {
    if (std::ranges::count(combination.internal_formats, internal_format) == 0) continue;
    if (combination.format == format && combination.type == type) return GL_NO_ERROR;
    listed = true;
  }
  return listed ? GL_INVALID_OPERATION : GL_INVALID_VALUE;
}

}  // namespace brelind
