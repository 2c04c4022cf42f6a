/*
 * Answers GL's questions about a pixel format, mostly by reading its row in gl_format_table, which
 * is constant, so the lookups need no locking or setup. Queries by GL token are first reduced to a
 * gl_channel, which then selects a bit count or is compared with a base format. Other functions
 * work out block-based image sizes, or map between pipe formats, array formats and GL types. Codes
 * that may be encoded array formats must be decoded before the table is touched, since their
 * marker bit puts them far outside its range.
 */
#include "gl/formats/format_info.h"

#include <algorithm>
#include <optional>

#include "gl/formats/pixel_types.h"
#include "gl/records/context/errors.h"
#include "util/format/compressed.h"

namespace brelind {
namespace {

using enum gl_channel;

// Folds the size and type tokens of a channel into one value, so that callers need not care which
// kind of object was queried. It is empty for a token that names no channel, and callers must
// handle that.
std::optional<gl_channel> channel_of_query(GLenum pname) {
// The last label is left without its colon, which the place of use supplies. That lets
// SIZE_QUERIES(RED) be followed by a colon like an ordinary case.
#define SIZE_QUERIES(C)                      \
  case GL_##C##_BITS:                        \
  case GL_TEXTURE_##C##_SIZE:                \
  case GL_FRAMEBUFFER_ATTACHMENT_##C##_SIZE: \
  case GL_INTERNALFORMAT_##C##_SIZE:         \
  case GL_RENDERBUFFER_##C##_SIZE
  // clang-format off
  switch (pname) {
    SIZE_QUERIES(RED): case GL_TEXTURE_RED_TYPE: return red;
    SIZE_QUERIES(GREEN): case GL_TEXTURE_GREEN_TYPE: return green;
    SIZE_QUERIES(BLUE): case GL_TEXTURE_BLUE_TYPE: return blue;
    SIZE_QUERIES(ALPHA): case GL_TEXTURE_ALPHA_TYPE: return alpha;
    SIZE_QUERIES(DEPTH): case GL_TEXTURE_DEPTH_TYPE: return depth;
    SIZE_QUERIES(STENCIL): return stencil;
    case GL_TEXTURE_LUMINANCE_SIZE: case GL_TEXTURE_LUMINANCE_TYPE: return luminance;
    case GL_TEXTURE_INTENSITY_SIZE: case GL_TEXTURE_INTENSITY_TYPE: return intensity;
    default: return {};
  }
    // clang-format on
#undef SIZE_QUERIES
}

// Selectors up to FORMAT_SWIZZLE_W pick a stored channel and larger ones are constants, so the
// swizzle tells one-channel layouts apart: x001 is red, xxx1 luminance, xxxx intensity and 000x
// alpha.
GLenum base_format_of(const array_format& array) {
  if (array.base != array_base::color) return array.base == array_base::depth ? GL_DEPTH_COMPONENT : GL_STENCIL_INDEX;
  const auto [r, g, b, a] = array.swizzle;
  switch (array.channels) {
    case 1:
      if (r > FORMAT_SWIZZLE_W) return g <= FORMAT_SWIZZLE_W ? GL_GREEN : b <= FORMAT_SWIZZLE_W ? GL_BLUE : GL_ALPHA;
      return r != g ? GL_RED : a == r ? GL_INTENSITY : GL_LUMINANCE;
    case 2: return r == g ? GL_LUMINANCE_ALPHA : GL_RG;
    case 3: return GL_RGB;
    default: return GL_RGBA;
  }
}

// By the size of the lowest field, which tells the orders of a packed word apart.
GLenum packed_color_type(const format_description& desc) {
  // For example, an 8-bit word with three bits of red lowest is GL_UNSIGNED_BYTE_2_3_3_REV,
  // because the REV types put the first component in the low bits; two bits lowest means
  // GL_UNSIGNED_BYTE_3_3_2.
  const unsigned lowest = desc.channel[0].size;
  switch (desc.block_bits) {
    case 8:
      return lowest == 4 ? PRIVATE_TYPE_UBYTE_4_4 : lowest == 3 ? GL_UNSIGNED_BYTE_2_3_3_REV : GL_UNSIGNED_BYTE_3_3_2;
    case 16:
      return desc.channel_count == 3 ? GL_UNSIGNED_SHORT_5_6_5
             : lowest == 4           ? GL_UNSIGNED_SHORT_4_4_4_4
                                     : GL_UNSIGNED_SHORT_5_5_5_1;
    default: return lowest == 2 ? GL_UNSIGNED_INT_10_10_10_2 : GL_UNSIGNED_INT_2_10_10_10_REV;
  }
}

}  // namespace

// The marker test has to come first, as an encoded array format is no index into the table.
GLenum format_get_base_format(format_code format) {
  return is_array_format(format) ? base_format_of(array_format::decode(format)) : gl_format_table[format].base_format;
}

GLint _vorl_get_format_bits(pipe_format format, GLenum pname) {
  if (const std::optional<gl_channel> channel = channel_of_query(pname)) return gl_format_table[format].bits(*channel);
  // GL_INDEX_BITS is a legitimate query whose answer is 0, so it alone gets past without a report.
  if (pname != GL_INDEX_BITS) report_implementation_problem("bad pname in _vorl_get_format_bits()");
  return 0;
}

unsigned format_get_max_bits(pipe_format format) { return std::ranges::max(gl_format_table[format].channel_bits); }

swizzle4 base_format_swizzle(GLenum base_format) {
  switch (base_format) {
    case GL_RED: return make_swizzle("x001");
    case GL_RG: return make_swizzle("xy01");
    case GL_RGB: return make_swizzle("xyz1");
    case GL_ALPHA: return make_swizzle("000w");
    case GL_LUMINANCE: return make_swizzle("xxx1");
    case GL_LUMINANCE_ALPHA: return make_swizzle("xxxw");
    case GL_INTENSITY: return make_swizzle("xxxx");
    default: return identity_swizzle;
  }
}

// An unknown token gives a warning and false, not a GL error.
bool _vorl_base_format_has_channel(GLenum base, GLenum pname) {
  const std::optional<gl_channel> channel = channel_of_query(pname);
  if (!channel) {
    gl_warning(nullptr, "%s: Unexpected channel token 0x%x\n", __func__, pname);
    return false;
  }
  switch (*channel) {
    case red: return base == GL_RED || base == GL_RG || base == GL_RGB || base == GL_RGBA;
    case green: return base == GL_RG || base == GL_RGB || base == GL_RGBA;
    case blue: return base == GL_RGB || base == GL_RGBA;
    case alpha: return base == GL_ALPHA || base == GL_LUMINANCE_ALPHA || base == GL_RGBA;
    case luminance: return base == GL_LUMINANCE || base == GL_LUMINANCE_ALPHA;
    case intensity: return base == GL_INTENSITY;
    case depth: return base == GL_DEPTH_COMPONENT || base == GL_DEPTH_STENCIL;
    case stencil: return base == GL_STENCIL_INDEX || base == GL_DEPTH_STENCIL;
  }
}

bool format_has_color_component(pipe_format format, unsigned component) {
  const gl_format_info& info = gl_format_table[format];
  // The bound on component is tested first because channel_bits goes on after alpha with
  // luminance, intensity, depth and stencil. Luminance supplies components 0 to 2 and intensity
  // all four: a luminance-only format has red but no alpha.
  return component < 4 &&
         (info.channel_bits[component] || info.bits(intensity) || (component < 3 && info.bits(luminance)));
}

uint64_t format_image_size(pipe_format format, unsigned width, unsigned height, unsigned depth) {
  const block_size block = format_get_block_size(format);
  // Partial blocks count as whole ones, and the product is taken in 64 bits. A 10 by 10 image in 4
  // by 4 blocks of 8 bytes has 3 rows of 3 * 8 = 24 bytes, so 72 bytes in all.
  const uint64_t rows = uint64_t{div_round_up(height, block.height)} * div_round_up(depth, block.depth);
  uint64_t size;
  return __builtin_mul_overflow(format_row_stride(format, width), rows, &size) ? UINT64_MAX : size;
}

size_t format_row_stride(pipe_format format, unsigned width) {
  const gl_format_info& info = gl_format_table[format];
  return size_t{div_round_up(width, info.block_width)} * info.block_bytes;
}

bool format_is_signed(pipe_format format) {
  // Neither format has a sign bit, which the test for GL_FLOAT below could not tell.
  if (format == VORL_FORMAT_R11G11B10_FLOAT || format == VORL_FORMAT_R9G9B9E5_FLOAT) return false;
  const GLenum type = format_get_datatype(format);
  return type == GL_INT || type == GL_FLOAT || type == GL_SIGNED_NORMALIZED;
}

pipe_format format_from_array_format(format_code array) {
  // Built once, on the first call. sRGB formats are left out because they share the array code of
  // their linear twins, which are the ones to be found. Skipped places keep the value zero.
  static const auto by_layout = [] {
    std::array<pipe_format, PIPE_FORMAT_COUNT> formats{};
    for (const format_description& desc : format_description_table)
      if (format_get_name(desc.format) && !format_is_srgb(desc.format)) formats[desc.format] = desc.format;
    std::ranges::sort(formats, {}, format_to_array_format);
    return formats;
  }();
  // The projection must be the one that the sort used, or the binary search is meaningless. The
  // test of `array` keeps 0, which means no array layout, from matching a format that has none.
  const auto found = std::ranges::lower_bound(by_layout, array, {}, format_to_array_format);
  return array && found != by_layout.end() && format_to_array_format(*found) == array ? *found : PIPE_FORMAT_NONE;
}

pipe_format format_get_uncompressed(pipe_format format) {
  const gl_format_info& info = gl_format_table[format];
  if (!format_is_block_compressed(format) || info.layout == gl_format_layout::astc) return format;
  // Datatype is tested before base format, because a float BPTC format has the base format GL_RGB
  // too and would otherwise lose its range in eight-bit channels.
  if (info.datatype == GL_FLOAT) return VORL_FORMAT_RGB_FLOAT32;
  if (info.base_format == GL_RGB) return VORL_FORMAT_BGR_UNORM8;
  if (info.base_format == GL_RGBA) return VORL_FORMAT_A8B8G8R8_UNORM;
  // The signed eleven-bit forms share the unsigned forms' sixteen-bit format.
  if (format == PIPE_FORMAT_ETC2_R11_SNORM) return PIPE_FORMAT_R16_UNORM;
  if (format == PIPE_FORMAT_ETC2_RG11_SNORM) return PIPE_FORMAT_R16G16_UNORM;
  return format_decoded_format(format);
}

GLenum _vorl_uncompressed_format_to_type_and_comps(pipe_format format) {
  const format_description& desc = pixel_format_description(format);
  // An array format yields the type of one channel, whereas the packed formats below yield the
  // type of the whole word.
  if (const format_code array = format_to_array_format(format)) return gl_type_of(array_format::decode(array).type);
  switch (format) {
    case VORL_FORMAT_R11G11B10_FLOAT: return GL_UNSIGNED_INT_10F_11F_11F_REV;
    case VORL_FORMAT_R9G9B9E5_FLOAT: return GL_UNSIGNED_INT_5_9_9_9_REV;
    case VORL_FORMAT_Z24_UNORM_X8_UINT:
    case VORL_FORMAT_X8_UINT_Z24_UNORM: return GL_UNSIGNED_INT;
    case VORL_FORMAT_Z24_UNORM_S8_UINT: return PRIVATE_TYPE_UINT_8_24_REV;
    case VORL_FORMAT_S8_UINT_Z24_UNORM: return PRIVATE_TYPE_UINT_24_8;
    case VORL_FORMAT_Z32_FLOAT_S8X24_UINT: return GL_FLOAT_32_UNSIGNED_INT_24_8_REV;
    default: break;
  }
  if (desc.layout == FORMAT_LAYOUT_SUBSAMPLED) return GL_UNSIGNED_SHORT;
  if (desc.is_bitmask && !desc.is_array && desc.is_color()) return packed_color_type(desc);
  const char* name = format_get_name(format);
  report_implementation_problem("bad format %s in _vorl_uncompressed_format_to_type_and_comps", name ? name : "???");
  return GL_NONE;
}

// The error is written before any return, so a false result for an uncompressed format still
// leaves GL_NO_ERROR there.
bool format_matches_format_and_type(pipe_format format, GLenum gl_format, GLenum type, bool swap_bytes, GLenum* error) {
  if (error) *error = format_is_compressed(format) ? GL_INVALID_ENUM : GL_NO_ERROR;
  if (format == PIPE_FORMAT_NONE || format_is_compressed(format) || (swap_bytes && !byteswap_gl_type(type)))
    return false;
  // A format and type from the client cannot say sRGB or intensity, so the format is reduced to
  // its linear, red counterpart before the two are compared.
  return format_from_format_and_type_supported(gl_format, type) == format_intensity_to_red(format_to_linear(format));
}

}  // namespace brelind
