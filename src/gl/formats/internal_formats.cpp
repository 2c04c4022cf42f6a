/*
 * Classifies GL format enumerants from one table that is built, sorted and checked for duplicates
 * at compile time. Each row ties a name to its base format, a set of class bits, the feature that
 * makes it available and, for specific compressed formats, the driver format. The queries fetch a
 * row through find: those without a context judge the name alone, while those with one usually go
 * on to is_offered or has_format_feature. Paletted formats have no rows and are recognized by
 * their enumerant range, so functions that accept them test for that before they call find. The
 * OpenGL ES 3 render and filter rules are a separate switch that falls back on the table for
 * integer formats.
 */
#include "gl/formats/internal_formats.h"

#include <algorithm>
#include <array>
#include <span>

#include "gl/formats/format_features.h"
#include "gl/formats/format_info.h"
#include "gl/records/context/context_profile.h"
#include "gl/records/context/errors.h"

namespace brelind {
namespace {

using enum format_feature;

// Bits, not alternatives: GL_SRGB carries UNSIZED, UNORM and SRGB together. A row may also have
// none, as the float and sized depth formats do, and then every class test on it is false.
enum format_class : uint16_t {
  UNSIZED = 1 << 0,
  UNORM = 1 << 1,
  SNORM = 1 << 2,
  UINT = 1 << 3,
  SINT = 1 << 4,
  SRGB = 1 << 5,
  GENERIC = 1 << 6,  // compressed in a way of our choosing
  COUNT = 1 << 7,    // 1 to 4, from OpenGL 1.0
};

// The defaults double as the answer for an unknown name: no base, no classes, no driver format.
// The feature must default to never, because is_offered passes it to has_format_feature like that
// of a real row.
struct internal_format {
  GLenum name = GL_NONE, base = GL_NONE;
  uint16_t classes = 0;
  // Necessary but not always sufficient: is_offered adds conditions that depend on the base
  // format, and on OpenGL ES 1 it ignores this field for uncompressed formats.
  format_feature feature = never;
  // Set only by add_compressed. The generic compressed formats keep PIPE_FORMAT_NONE, and that is
  // how the code tells them from formats with a fixed encoding.
  pipe_format compressed = PIPE_FORMAT_NONE;
};

// Each line of the table is a family that shares its classes and its feature.
class table_builder {
 public:
  // Class bits joined with | become a plain integer, hence the cast back to the narrower field.
  // The builder runs in a constant expression, so writing beyond the end of rows stops the build
  // instead of corrupting memory.
  constexpr void add(GLenum base, unsigned classes, format_feature feature, std::initializer_list<GLenum> names) {
    for (GLenum name : names) rows[count++] = {name, base, uint16_t(classes), feature};
  }

  // One name for each of these base formats, in this order; GL_NONE leaves one out.
  constexpr void add_all(unsigned classes, format_feature feature, const std::array<GLenum, 8>& names) {
    // The position in names picks the base format, so this order must agree with the SIZED and
    // NORMALIZED macros and with every list passed in. A shorter list is padded with zeros, which
    // are GL_NONE: {0, 0, GL_SRGB8, GL_SRGB8_ALPHA8} adds one GL_RGB row and one GL_RGBA row.
    constexpr GLenum bases[] = {GL_RED,      GL_RG, GL_RGB, GL_RGBA, GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA,
                                GL_INTENSITY};
    for (unsigned i = 0; i < names.size(); ++i)
      if (names[i]) add(bases[i], classes, feature, {names[i]});
  }

  // The enumerants and the formats both run on from the first. Their base format is in gl_format_table.
  constexpr void add_compressed(GLenum first, pipe_format first_format, unsigned length, format_feature feature,
                                unsigned classes = 0) {
    // Right only where both enumerations list the same formats in the same order without a gap; a
    // run that breaks in either one has to be split into several calls. The base stays GL_NONE
    // here and find fills it in.
    for (unsigned i = 0; i < length; ++i)
      rows[count++] = {first + i, GL_NONE, uint16_t(classes), feature, pipe_format(first_format + i)};
  }

  // The capacity is an upper bound. Slots past count keep the name GL_NONE and must stay out of
  // the sort and the searches.
  std::array<internal_format, 400> rows{};
  size_t count = 0;
};

// The suffix goes on the last four names only, since the red to RGBA names are core: SIZED(16F,
// _ARB) yields GL_R16F but GL_ALPHA16F_ARB.
#define SIZED(size, suffix)          \
  {GL_R##size,                       \
   GL_RG##size,                      \
   GL_RGB##size,                     \
   GL_RGBA##size,                    \
   GL_ALPHA##size##suffix,           \
   GL_LUMINANCE##size##suffix,       \
   GL_LUMINANCE_ALPHA##size##suffix, \
   GL_INTENSITY##size##suffix}
// Here all eight names take the suffix, and luminance-alpha repeats the bit count: NORMALIZED(8,
// _SNORM) yields GL_R8_SNORM and GL_LUMINANCE8_ALPHA8_SNORM. The suffix may be empty, which gives
// GL_R8.
#define NORMALIZED(bits, suffix)             \
  {GL_R##bits##suffix,                       \
   GL_RG##bits##suffix,                      \
   GL_RGB##bits##suffix,                     \
   GL_RGBA##bits##suffix,                    \
   GL_ALPHA##bits##suffix,                   \
   GL_LUMINANCE##bits##suffix,               \
   GL_LUMINANCE##bits##_ALPHA##bits##suffix, \
   GL_INTENSITY##bits##suffix}

// The order of the calls is free because the table is sorted afterwards, but a name may appear in
// only one of them.
constexpr void add_uncompressed_formats(table_builder& t) {
  t.add_all(UNSIZED | UNORM, always,
            {GL_RED, GL_RG, GL_RGB, GL_RGBA, GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_INTENSITY});
  // The names here are the numbers themselves: 3 lands on GL_RGB, 4 on GL_RGBA, 1 on GL_LUMINANCE
  // and 2 on GL_LUMINANCE_ALPHA.
  t.add_all(COUNT | UNORM, legacy, {0, 0, 3, 4, 0, 1, 2, 0});
  t.add_all(UNORM, always, NORMALIZED(8, ));
  t.add_all(UNORM, always, NORMALIZED(16, ));
  t.add(GL_ALPHA, UNORM, always, {GL_ALPHA4, GL_ALPHA12});
  t.add(GL_LUMINANCE, UNORM, always, {GL_LUMINANCE4, GL_LUMINANCE12});
  t.add(GL_LUMINANCE_ALPHA, UNORM, always,
        {GL_LUMINANCE4_ALPHA4, GL_LUMINANCE6_ALPHA2, GL_LUMINANCE12_ALPHA4, GL_LUMINANCE12_ALPHA12});
  t.add(GL_INTENSITY, UNORM, always, {GL_INTENSITY4, GL_INTENSITY12});
  t.add(GL_RGB, UNORM, always, {GL_R3_G3_B2, GL_RGB4, GL_RGB5, GL_RGB10, GL_RGB12});
  t.add(GL_RGB, UNORM, rgb565, {GL_RGB565});
  t.add(GL_RGBA, UNORM, always, {GL_RGBA2, GL_RGBA4, GL_RGB5_A1, GL_RGB10_A2, GL_RGBA12});
  t.add(GL_RGBA, UNSIZED | UNORM, always, {GL_BGRA});
  t.add(GL_RGBA, 0, always, {GL_BGRA8_EXT});

  t.add_all(UNSIZED | SNORM, snorm,
            {GL_RED_SNORM, GL_RG_SNORM, GL_RGB_SNORM, GL_RGBA_SNORM, GL_ALPHA_SNORM, GL_LUMINANCE_SNORM,
             GL_LUMINANCE_ALPHA_SNORM, GL_INTENSITY_SNORM});
  t.add_all(SNORM, snorm, NORMALIZED(8, _SNORM));
  t.add_all(SNORM, snorm, NORMALIZED(16, _SNORM));

  t.add_all(UNSIZED | UNORM | SRGB, srgb, {0, 0, GL_SRGB, GL_SRGB_ALPHA});
  t.add_all(SRGB, srgb, {0, 0, GL_SRGB8, GL_SRGB8_ALPHA8});
  // Without the SRGB bit, is_srgb_format_enum answers false for the sluminance formats.
  // srgb_to_linear_format_enum still converts them, as it goes by the feature.
  t.add_all(UNSIZED | UNORM, srgb, {0, 0, 0, 0, 0, GL_SLUMINANCE, GL_SLUMINANCE_ALPHA});
  t.add_all(0, srgb, {0, 0, 0, 0, 0, GL_SLUMINANCE8, GL_SLUMINANCE8_ALPHA8});
  // These have features of their own, so the code that compares a row's feature with srgb passes
  // them by.
  t.add(GL_RED, SRGB, srgb_r8, {GL_SR8_EXT});
  t.add(GL_RG, SRGB, srgb_rg8, {GL_SRG8_EXT});

  t.add_all(0, half_float, SIZED(16F, _ARB));
  t.add_all(0, single_float, SIZED(32F, _ARB));
  t.add(GL_RGB, 0, packed_float, {GL_R11F_G11F_B10F});
  t.add(GL_RGB, 0, shared_exponent, {GL_RGB9_E5});

  t.add_all(UINT, integer, SIZED(8UI, _EXT));
  t.add_all(UINT, integer, SIZED(16UI, _EXT));
  t.add_all(UINT, integer, SIZED(32UI, _EXT));
  t.add_all(SINT, integer, SIZED(8I, _EXT));
  t.add_all(SINT, integer, SIZED(16I, _EXT));
  t.add_all(SINT, integer, SIZED(32I, _EXT));
  t.add(GL_RGBA, UINT, rgb10_a2ui, {GL_RGB10_A2UI});

  t.add(GL_DEPTH_COMPONENT, UNSIZED, always, {GL_DEPTH_COMPONENT});
  t.add(GL_DEPTH_COMPONENT, 0, always, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32});
  t.add(GL_DEPTH_COMPONENT, 0, depth_float, {GL_DEPTH_COMPONENT32F});
  t.add(GL_STENCIL_INDEX, UNSIZED, stencil8, {GL_STENCIL_INDEX});
  t.add(GL_STENCIL_INDEX, 0, stencil8, {GL_STENCIL_INDEX1, GL_STENCIL_INDEX4, GL_STENCIL_INDEX8, GL_STENCIL_INDEX16});
  t.add(GL_DEPTH_STENCIL, UNSIZED, always, {GL_DEPTH_STENCIL});
  t.add(GL_DEPTH_STENCIL, 0, always, {GL_DEPTH24_STENCIL8});
  t.add(GL_DEPTH_STENCIL, 0, depth_float, {GL_DEPTH32F_STENCIL8});
  t.add(GL_YCBCR_VORL, 0, ycbcr, {GL_YCBCR_VORL});

  // Pixel formats that are no internal formats.
  t.add(GL_RGBA, UNSIZED | UNORM, never, {GL_GREEN, GL_BLUE, GL_BGR, GL_ABGR_EXT});
  // The shared GL_RGBA base only marks these as color; it does not describe their channels. SINT
  // makes is_integer_format_enum true for them, and the feature never keeps es_properties_of from
  // taking them for renderable integer formats.
  t.add(GL_RGBA, UNSIZED | SINT, never,
        {GL_RED_INTEGER, GL_GREEN_INTEGER, GL_BLUE_INTEGER, GL_ALPHA_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER,
         GL_RGBA_INTEGER, GL_BGR_INTEGER, GL_BGRA_INTEGER, GL_LUMINANCE_INTEGER_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT});
}

#undef SIZED
#undef NORMALIZED

// The 2D block sizes run from 4x4 to 12x12 and the 3D ones from 3x3x3 to 6x6x6. Each count serves
// both the linear and the sRGB run, in the table and in get_compressed_formats.
constexpr unsigned astc_2d_footprints = 14, astc_3d_footprints = 10;

constexpr void add_compressed_formats(table_builder& t) {
  // Added with add_all because there is no driver format to record. As a result
  // is_compressed_format_enum rejects them, and is_generic_compressed_format_enum is the test to
  // use.
  t.add_all(GENERIC, always,
            {GL_COMPRESSED_RED, GL_COMPRESSED_RG, GL_COMPRESSED_RGB, GL_COMPRESSED_RGBA, GL_COMPRESSED_ALPHA,
             GL_COMPRESSED_LUMINANCE, GL_COMPRESSED_LUMINANCE_ALPHA, GL_COMPRESSED_INTENSITY});
  t.add_all(GENERIC | SRGB, srgb, {0, 0, GL_COMPRESSED_SRGB, GL_COMPRESSED_SRGB_ALPHA});
  t.add_all(GENERIC, srgb, {0, 0, 0, 0, 0, GL_COMPRESSED_SLUMINANCE, GL_COMPRESSED_SLUMINANCE_ALPHA});

  // The run covers the RGB and RGBA variants of DXT1. They have a feature apart from DXT3 and
  // DXT5, so a context can offer DXT1 alone.
  t.add_compressed(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, VORL_FORMAT_RGB_DXT1, 2, dxt1);
  t.add_compressed(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, VORL_FORMAT_RGBA_DXT3, 2, s3tc);
  t.add_compressed(GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, VORL_FORMAT_SRGB_DXT1, 4, s3tc_srgb, SRGB);
  // The older S3TC names are aliases: both share a driver format with a row above. The feature s3
  // marks them, so that the way back from driver format to name can skip them.
  for (GLenum name : {GL_RGB_S3TC, GL_RGB4_S3TC}) t.add_compressed(name, VORL_FORMAT_RGB_DXT1, 1, s3);
  for (GLenum name : {GL_RGBA_S3TC, GL_RGBA4_S3TC}) t.add_compressed(name, VORL_FORMAT_RGBA_DXT3, 1, s3);
  t.add_compressed(GL_COMPRESSED_RED_RGTC1, VORL_FORMAT_R_RGTC1_UNORM, 4, rgtc);
  t.add_compressed(GL_COMPRESSED_LUMINANCE_LATC1_EXT, VORL_FORMAT_L_LATC1_UNORM, 4, latc);
  t.add_compressed(GL_COMPRESSED_LUMINANCE_ALPHA_3DC_ATI, VORL_FORMAT_LA_LATC2_UNORM, 1, latc_3dc);
  t.add_compressed(GL_COMPRESSED_RGB_FXT1_3DFX, VORL_FORMAT_RGB_FXT1, 2, fxt1);
  t.add_compressed(GL_ETC1_RGB8_OES, VORL_FORMAT_ETC1_RGB8, 1, etc1);
  t.add_compressed(GL_COMPRESSED_R11_EAC, VORL_FORMAT_ETC2_R11_EAC, 4, etc2);
  // Linear and sRGB variants alternate in this run, so odd offsets get the SRGB bit: offset 0 is
  // GL_COMPRESSED_RGB8_ETC2 and offset 1 is GL_COMPRESSED_SRGB8_ETC2. One call for all six could
  // not vary the classes.
  for (unsigned i = 0; i < 6; ++i)
    t.add_compressed(GL_COMPRESSED_RGB8_ETC2 + i, pipe_format(VORL_FORMAT_ETC2_RGB8 + i), 1, etc2, i % 2 ? SRGB : 0);
  // The four BPTC enumerants are consecutive, but only the second is sRGB, so the run is split
  // into three calls.
  t.add_compressed(GL_COMPRESSED_RGBA_BPTC_UNORM, VORL_FORMAT_BPTC_RGBA_UNORM, 1, bptc);
  t.add_compressed(GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, VORL_FORMAT_BPTC_SRGB_ALPHA_UNORM, 1, bptc, SRGB);
  t.add_compressed(GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, VORL_FORMAT_BPTC_RGB_SIGNED_FLOAT, 2, bptc);
  t.add_compressed(GL_COMPRESSED_RGBA_ASTC_4x4, VORL_FORMAT_RGBA_ASTC_4x4, astc_2d_footprints, astc);
  t.add_compressed(GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, VORL_FORMAT_SRGB8_ALPHA8_ASTC_4x4, astc_2d_footprints, astc,
                   SRGB);
  t.add_compressed(GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, VORL_FORMAT_RGBA_ASTC_3x3x3, astc_3d_footprints, astc_3d);
  t.add_compressed(GL_COMPRESSED_SRGB8_ALPHA8_ASTC_3x3x3_OES, VORL_FORMAT_SRGB8_ALPHA8_ASTC_3x3x3, astc_3d_footprints,
                   astc_3d);
  t.add_compressed(GL_ATC_RGB_AMD, VORL_FORMAT_ATC_RGB, 2, atc);
  t.add_compressed(GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD, VORL_FORMAT_ATC_RGBA_INTERPOLATED, 1, atc);
}

constexpr table_builder table = [] {
  table_builder built;
  add_uncompressed_formats(built);
  add_compressed_formats(built);
  // Sorts the filled part alone; the empty slots, whose name is 0, would otherwise move to the
  // front and push real rows past count. The binary search in find depends on this order.
  std::sort(built.rows.begin(), built.rows.begin() + built.count, [](auto& a, auto& b) { return a.name < b.name; });
  return built;
}();
constexpr std::span<const internal_format> rows(table.rows.data(), table.count);
// Equal names are neighbors after the sort, so this catches a format entered in two families.
// Without it find would silently return whichever of the two came first.
static_assert(std::ranges::adjacent_find(rows, {}, &internal_format::name) == rows.end());

// Returns a copy, so that the base format of a compressed row can be filled in while the table
// stays constant. It does not fail: an unknown name, GL_NONE included, gives a default row that
// matches no class and no base format.
internal_format find(GLenum name) {
  const auto found = std::ranges::lower_bound(rows, name, {}, &internal_format::name);
  if (found == rows.end() || found->name != name) return {};
  internal_format row = *found;
  if (row.compressed) row.base = format_get_base_format(row.compressed);
  return row;
}

// OpenGL ES 1.1's base formats, with the sized ones of OES_required_internalformat and the BGRA of
// EXT_texture_format_BGRA8888, which it always has. Its compressed formats come with their extensions.
constexpr GLenum es1_internal_formats[] = {
    GL_ALPHA,      GL_LUMINANCE,         GL_LUMINANCE_ALPHA,   GL_RGB,  GL_RGBA,   GL_BGRA,  GL_ALPHA8,
    GL_LUMINANCE8, GL_LUMINANCE4_ALPHA4, GL_LUMINANCE8_ALPHA8, GL_RGB8, GL_RGB565, GL_RGBA4, GL_RGB5_A1,
    GL_RGBA8};

// Decides whether this context takes the format as an internal format. On OpenGL ES 1 an
// uncompressed format has to be in the fixed list, whatever its feature says; elsewhere the
// feature decides, with extra demands for some base formats.
bool is_offered(const context_profile& ctx, const internal_format& row) {
  if (ctx.is_es1())
    return row.compressed ? has_format_feature(ctx, row.feature) : std::ranges::count(es1_internal_formats, row.name);
  switch (row.base) {
    case GL_RED:
    // Uncompressed one- and two-channel formats also need the rg feature: GL_R8 is marked always,
    // yet is refused without it. GL_COMPRESSED_RED_RGTC1 needs only rgtc, while the generic
    // GL_COMPRESSED_RED has no driver format and so needs rg too.
    case GL_RG: return has_format_feature(ctx, row.feature) && (row.compressed || has_format_feature(ctx, rg));
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    // Applies to compressed formats as well: one with a luminance base needs both its own feature
    // and legacy.
    case GL_INTENSITY: return has_format_feature(ctx, row.feature) && has_format_feature(ctx, legacy);
    default: return has_format_feature(ctx, row.feature);
  }
}

using enum_pair = std::pair<GLenum, GLenum>;

// A value with no pair comes back unchanged, and the callers rely on that to let through formats
// that need no conversion.
GLenum map_enum(GLenum value, std::initializer_list<enum_pair> pairs) {
  const enum_pair* found = std::ranges::find(pairs, value, &enum_pair::first);
  return found != pairs.end() ? found->second : value;
}

// The paletted formats with 4-bit indices come in this order, and then again with 8-bit indices.
constexpr palette_layout palettes4[] = {{GL_RGB, GL_UNSIGNED_BYTE, 3, 4},
                                        {GL_RGBA, GL_UNSIGNED_BYTE, 4, 4},
                                        {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, 4},
                                        {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2, 4},
                                        {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2, 4}};
constexpr auto palettes8 = [] {
  std::array<palette_layout, std::size(palettes4)> layouts{};
  for (size_t i = 0; i < layouts.size(); ++i)
    layouts[i] = {palettes4[i].base_format, palettes4[i].entry_type, palettes4[i].entry_bytes, 8};
  return layouts;
}();

// Relies on the ten paletted enumerants being consecutive.
bool is_paletted(GLenum format) { return format >= GL_PALETTE4_RGB8_OES && format <= GL_PALETTE8_RGB5_A1_OES; }
// Call only after is_paletted, since the index is not checked. GL_PALETTE8_RGBA8_OES has index 6,
// past the five 4-bit layouts, so it takes palettes8[1]. The reference is to static data and stays
// valid.
const palette_layout& palette_of(GLenum format) {
  const unsigned index = format - GL_PALETTE4_RGB8_OES;
  return index < std::size(palettes4) ? palettes4[index] : palettes8[index - std::size(palettes4)];
}

// Names the features to ask for instead of giving yes or no, so the rules can be written without a
// context; the two public queries resolve them.
struct es_properties {
  format_feature renderable, filterable;
};

// Apart from GL_BGRA, the cases name sized formats, so an unsized GL_RGBA gets never for both
// properties. Depth, stencil and compressed formats end the same way.
es_properties es_properties_of(GLenum format) {
  // clang-format off
  switch (format) {
    case GL_R8: case GL_RG8: case GL_RGB8: case GL_RGBA8: case GL_RGB565: case GL_RGBA4: case GL_RGB5_A1:
    case GL_RGB10_A2: case GL_BGRA: case GL_BGRA8_EXT: case GL_SRGB8_ALPHA8: case GL_R11F_G11F_B10F:
      return {always, always};
    case GL_SRGB8: case GL_RGB9_E5: case GL_RGB8_SNORM: return {never, always};
    case GL_R16F: case GL_RG16F: case GL_RGBA16F: return {render_half_float_or_float, always};
    case GL_RGB16F: return {render_half_float, always};
    case GL_R32F: case GL_RG32F: case GL_RGBA32F: return {render_float, float_linear};
    case GL_RGB32F: return {never, float_linear};
    case GL_R8_SNORM: case GL_RG8_SNORM: case GL_RGBA8_SNORM: return {render_snorm, always};
    case GL_R16: case GL_RG16: case GL_RGBA16: return {norm16, norm16};
    case GL_R16_SNORM: case GL_RG16_SNORM: case GL_RGBA16_SNORM: return {render_snorm16, norm16};
    case GL_RGB16: case GL_RGB16_SNORM: return {never, norm16};
  }
  // clang-format on
  const internal_format row = find(format);
  // What remains that can be rendered to is integer: GL_RGBA8UI and GL_RGB10_A2UI qualify,
  // GL_RGB8UI does not because of its base. Integer formats are never filterable. The test against
  // never drops pixel formats such as GL_RGBA_INTEGER, which carry SINT and the base GL_RGBA.
  const bool renderable = row.feature != never && row.classes & (UINT | SINT) &&
                          (row.base == GL_RED || row.base == GL_RG || row.base == GL_RGBA);
  return {renderable ? always : never, never};
}

}  // namespace

// The answer is -1, not GL_NONE, both for an unknown enumerant and for a known one that this
// context does not offer.
GLint texture_base_format_enum(const context_profile& ctx, GLenum internal_format) {
  const auto row = find(internal_format);
  return is_offered(ctx, row) ? GLint(row.base) : -1;
}

// This and the other tests without a context say what a format is, not whether it may be used; an
// unknown enumerant gives false.
bool is_unsized_format_enum(GLenum format) { return find(format).classes & UNSIZED; }
bool is_unorm_format_enum(GLenum format) { return find(format).classes & UNORM; }
bool is_snorm_format_enum(GLenum format) { return find(format).classes & SNORM; }
bool is_unsigned_integer_format_enum(GLenum format) { return find(format).classes & UINT; }
bool is_signed_integer_format_enum(GLenum format) { return find(format).classes & SINT; }
bool is_integer_format_enum(GLenum format) { return find(format).classes & (UINT | SINT); }
bool is_srgb_format_enum(GLenum format) { return find(format).classes & SRGB; }
bool is_astc_format_enum(GLenum format) { return format_has_layout(find(format).compressed, FORMAT_LAYOUT_ASTC); }
// Goes by the feature, so the R11 and RG11 EAC formats count as well, and ETC1 does not.
bool is_etc2_format_enum(GLenum format) { return find(format).feature == etc2; }

// A combined depth-stencil format is neither depth nor stencil to these tests;
// is_depth_or_stencil_format_enum accepts all three kinds.
bool is_depth_format_enum(GLenum format) { return find(format).base == GL_DEPTH_COMPONENT; }
bool is_stencil_format_enum(GLenum format) { return find(format).base == GL_STENCIL_INDEX; }
bool is_depthstencil_format_enum(GLenum format) { return find(format).base == GL_DEPTH_STENCIL; }

bool is_depth_or_stencil_format_enum(GLenum format) {
  const GLenum base = find(format).base;
  return base == GL_DEPTH_COMPONENT || base == GL_STENCIL_INDEX || base == GL_DEPTH_STENCIL;
}

// An unknown format has no base and must be ruled out first, or it would pass as color for being
// neither YCbCr nor depth. Compressed formats and pixel formats such as GL_BGR do count.
bool is_color_format_enum(GLenum format) {
  return find(format).base != GL_NONE && !is_ycbcr_format_enum(format) && !is_depth_or_stencil_format_enum(format);
}

// The result is an unsized format: GL_COMPRESSED_RGB becomes GL_RGB, and GL_COMPRESSED_SRGB_ALPHA
// becomes GL_SRGB_ALPHA. Anything that is not generic, specific compressed formats included, is
// returned as it came.
GLenum generic_compressed_format_to_uncompressed(GLenum format) {
  const internal_format row = find(format);
  if (!(row.classes & GENERIC)) return format;
  if (row.feature != srgb) return row.base;
  // The row's base format is linear, so the sRGB encoding has to be put back.
  return map_enum(row.base, {{GL_RGB, GL_SRGB},
                             {GL_RGBA, GL_SRGB_ALPHA},
                             {GL_LUMINANCE, GL_SLUMINANCE},
                             {GL_LUMINANCE_ALPHA, GL_SLUMINANCE_ALPHA}});
}

GLenum unsized_format_to_sized_enum(GLenum format) {
  const internal_format row = find(format);
  // A component count is first replaced by its base format, so 3 goes through GL_RGB to GL_RGB8.
  // Formats without a pair, such as GL_RGBA16 or the depth formats, are returned as they are.
  return map_enum(row.classes & COUNT ? row.base : format, {{GL_RED, GL_R8},
                                                            {GL_RG, GL_RG8},
                                                            {GL_RGB, GL_RGB8},
                                                            {GL_RGBA, GL_RGBA8},
                                                            {GL_ALPHA, GL_ALPHA8},
                                                            {GL_LUMINANCE, GL_LUMINANCE8},
                                                            {GL_LUMINANCE_ALPHA, GL_LUMINANCE8_ALPHA8},
                                                            {GL_INTENSITY, GL_INTENSITY8},
                                                            {GL_SRGB, GL_SRGB8},
                                                            {GL_SRGB_ALPHA, GL_SRGB8_ALPHA8},
                                                            {GL_SLUMINANCE, GL_SLUMINANCE8},
                                                            {GL_SLUMINANCE_ALPHA, GL_SLUMINANCE8_ALPHA8},
                                                            {GL_RED_SNORM, GL_R8_SNORM},
                                                            {GL_RG_SNORM, GL_RG8_SNORM},
                                                            {GL_RGB_SNORM, GL_RGB8_SNORM},
                                                            {GL_RGBA_SNORM, GL_RGBA8_SNORM},
                                                            {GL_ALPHA_SNORM, GL_ALPHA8_SNORM},
                                                            {GL_LUMINANCE_SNORM, GL_LUMINANCE8_SNORM},
                                                            {GL_LUMINANCE_ALPHA_SNORM, GL_LUMINANCE8_ALPHA8_SNORM},
                                                            {GL_INTENSITY_SNORM, GL_INTENSITY8_SNORM}});
}

// Keeps the kind of name it was given: GL_SRGB becomes GL_RGB, and GL_SRGB8 becomes GL_RGB8 by
// sizing its base format. Generic formats and those with another feature, such as GL_SR8_EXT or
// the compressed sRGB formats, come back unchanged.
GLenum srgb_to_linear_format_enum(GLenum format) {
  const internal_format row = find(format);
  if (row.feature != srgb || row.classes & GENERIC) return format;
  return row.classes & UNSIZED ? row.base : unsized_format_to_sized_enum(row.base);
}

bool is_generic_compressed_format_enum(const context_profile& ctx, GLenum format) {
  const internal_format row = find(format);
  if (!(row.classes & GENERIC)) return false;
  // The sRGB ones hang on the extension alone and do not go through is_offered.
  if (row.feature == srgb) return ctx.has(gl_extension::EXT_texture_sRGB);
  return row.base == GL_RGB || row.base == GL_RGBA ||
         ((row.base == GL_RED || row.base == GL_RG) && is_offered(ctx, row));
}

bool is_compressed_format_enum(const context_profile& ctx, GLenum format) {
  // OpenGL ES 1 has them in its core, with no other compressed format.
  if (is_paletted(format)) return ctx.is_es1() && ctx.has(gl_extension::OES_compressed_paletted_texture);
  // A row without a driver format fails here, which excludes both uncompressed and generic
  // compressed formats.
  const internal_format row = find(format);
  return row.compressed && is_offered(ctx, row);
}

// ASTC formats give GL_NONE although their row has a base, and so do uncompressed formats. Generic
// compressed formats do give theirs.
GLenum compressed_format_base_format(GLenum format) {
  if (is_paletted(format)) return palette_of(format).base_format;
  const internal_format row = find(format);
  return (row.compressed && !is_astc_format_enum(format)) || row.classes & GENERIC ? row.base : GL_NONE;
}

pipe_format glenum_to_compressed_format(GLenum format) { return find(format).compressed; }

GLenum _vorl_compressed_format_to_glenum(pipe_format format) {
  // Skips the alias rows, so that VORL_FORMAT_RGB_DXT1 gives GL_COMPRESSED_RGB_S3TC_DXT1_EXT and
  // not GL_RGB_S3TC. The test of format itself matters as well: PIPE_FORMAT_NONE would match the
  // first uncompressed row. The scan is linear because the rows are sorted by name, not by driver
  // format.
  for (const internal_format& row : rows)
    if (format && row.compressed == format && row.feature != s3 && row.feature != latc_3dc) return row.name;
  report_implementation_problem("Unexpected vorl texture format in _vorl_compressed_format_to_glenum()");
  return GL_NONE;
}

// Desktop GL lists only the formats that are fit for general use; OpenGL ES lists every one.
unsigned get_compressed_formats(const context_profile& ctx, GLint* formats) {
  // With a null formats the function only counts, so a caller can learn how much room the array
  // needs. The same context gives the same count both times.
  unsigned count = 0;
  const auto list = [&](GLenum first, unsigned length = 1) {
    for (GLenum format = first; format < first + length; ++format) {
      // Every candidate passes this filter, so the calls below may name formats the context lacks;
      // the conditions around them only narrow the list further.
      if (!is_compressed_format_enum(ctx, format)) continue;
      if (formats) formats[count] = format;
      ++count;
    }
  };
  list(GL_PALETTE4_RGB8_OES, GL_PALETTE8_RGB5_A1_OES - GL_PALETTE4_RGB8_OES + 1);
  list(GL_COMPRESSED_RGB_FXT1_3DFX, 2);
  // DXT1 has its own feature and would pass the filter without s3tc, so a context with DXT1 alone
  // accepts the format but does not list it.
  if (has_format_feature(ctx, s3tc)) {
    list(GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    list(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 2);
    if (ctx.is_es()) list(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
  }
  if (ctx.is_es()) {
    list(GL_ETC1_RGB8_OES);
    list(GL_COMPRESSED_RGBA_BPTC_UNORM, 4);
    list(GL_COMPRESSED_RED_RGTC1, 4);
  }
  for (GLenum format :
       {GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_RGBA8_ETC2_EAC, GL_COMPRESSED_R11_EAC, GL_COMPRESSED_RG11_EAC,
        GL_COMPRESSED_SIGNED_R11_EAC, GL_COMPRESSED_SIGNED_RG11_EAC, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2})
    list(format);
  if (ctx.is_es()) {
    list(GL_COMPRESSED_SRGB8_ETC2);
    list(GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC);
    list(GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2);
    list(GL_COMPRESSED_RGBA_ASTC_4x4, astc_2d_footprints);
    list(GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, astc_2d_footprints);
  }
  if (ctx.is_es(30)) {
    list(GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, astc_3d_footprints);
    list(GL_COMPRESSED_SRGB8_ALPHA8_ASTC_3x3x3_OES, astc_3d_footprints);
  }
  list(GL_ATC_RGB_AMD, 2);
  list(GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD);
  return count;
}

const palette_layout* paletted_format_layout(GLenum internal_format) {
  return is_paletted(internal_format) ? &palette_of(internal_format) : nullptr;
}

// Gives the bytes of the whole upload: one palette, then the indices of every mipmap. A level of 0
// means one image and -2 means three. For GL_PALETTE4_RGB8_OES at level -1 and 5x5, the palette
// takes 3 << 4 = 48 bytes, the 25 indices 13 and the 2x2 level 2, so 63 in all. A positive level
// skips the loop and leaves only the palette size.
uint64_t paletted_texture_size(GLint level, GLenum internal_format, unsigned width, unsigned height) {
  if (!is_paletted(internal_format)) return 0;
  const unsigned index_bits = palette_of(internal_format).index_bits;
  uint64_t size = palette_of(internal_format).entry_bytes << index_bits;
  // Widening level before negating it keeps the smallest GLint from overflowing, and the 64-bit
  // product does the same for large images. The divisor is the number of indices in a byte, 2 or
  // 1, and rounding is done once per image, not per row.
  for (int64_t i = 0; i <= -int64_t{level}; ++i)
    size += div_round_up(uint64_t{minify(width, i)} * minify(height, i), 8 / index_bits);
  return size;
}

// Depends on the context: GL_RGBA8 asks only for always, while GL_R32F needs render_float and
// GL_RGB32F gets never.
bool is_es3_color_renderable(const context_profile& ctx, GLenum internal_format) {
  return has_format_feature(ctx, es_properties_of(internal_format).renderable);
}

// Separate from renderability: GL_RGB9_E5 can be filtered but not rendered to, and GL_RGBA8UI the
// other way round.
bool is_es3_texture_filterable(const context_profile& ctx, GLenum internal_format) {
  return has_format_feature(ctx, es_properties_of(internal_format).filterable);
}

}  // namespace brelind
