#include "gl/formats/pixel_types.h"

#include <algorithm>
#include <cstdio>

#include "gl/formats/format_info.h"
#include "gl/records/context/errors.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

using enum type_group;

struct type_row {
  GLenum type;
  int bytes;
  type_group group;
  array_type element{};  // of the groups `integer` and `floating`
};

constexpr type_row type_rows[] = {
    {GL_UNSIGNED_BYTE, 1, integer, array_type::u8},
    {GL_FLOAT, 4, floating, array_type::f32},
    {GL_UNSIGNED_SHORT, 2, integer, array_type::u16},
    {GL_UNSIGNED_INT, 4, integer, array_type::u32},
    {GL_BYTE, 1, integer, array_type::s8},
    {GL_SHORT, 2, integer, array_type::s16},
    {GL_INT, 4, integer, array_type::s32},
    {GL_HALF_FLOAT, 2, floating, array_type::f16},
    {GL_HALF_FLOAT_OES, 2, floating, array_type::f16},
    {GL_BITMAP, 0, bitmap},
    {GL_UNSIGNED_BYTE_3_3_2, 1, three_fields},
    {GL_UNSIGNED_BYTE_2_3_3_REV, 1, three_fields},
    {GL_UNSIGNED_SHORT_5_6_5, 2, three_fields},
    {GL_UNSIGNED_SHORT_5_6_5_REV, 2, three_fields},
    {GL_UNSIGNED_SHORT_4_4_4_4, 2, four_equal_fields},
    {GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, four_equal_fields},
    {GL_UNSIGNED_INT_8_8_8_8, 4, four_equal_fields},
    {GL_UNSIGNED_INT_8_8_8_8_REV, 4, four_equal_fields},
    {GL_UNSIGNED_SHORT_5_5_5_1, 2, four_fields},
    {GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, four_fields},
    {GL_UNSIGNED_INT_10_10_10_2, 4, four_fields},
    {GL_UNSIGNED_INT_2_10_10_10_REV, 4, four_fields},
    {GL_UNSIGNED_INT_24_8, 4, depth_stencil},
    {GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, depth_stencil},
    {GL_UNSIGNED_INT_10F_11F_11F_REV, 4, packed_float},
    {GL_UNSIGNED_INT_5_9_9_9_REV, 4, shared_exponent},
    {GL_UNSIGNED_SHORT_8_8_APPLE, 2, ycbcr},
    {GL_UNSIGNED_SHORT_8_8_REV_APPLE, 2, ycbcr},
    {PRIVATE_TYPE_UBYTE_4_4, 1, unknown},
};

type_row find_type(GLenum type) {
  const type_row* row = std::ranges::find(type_rows, type, &type_row::type);
  return row != std::end(type_rows) ? *row : type_row{type, -1, unknown};
}

bool is_unpacked(type_group group) { return group == integer || group == floating; }

struct format_row {
  GLenum format, integer_format;
  uint8_t components;
  swizzle4 to_rgba;
};

constexpr format_row format_rows[] = {
    {GL_RGBA, GL_RGBA_INTEGER, 4, make_swizzle("xyzw")},
    {GL_RGB, GL_RGB_INTEGER, 3, make_swizzle("xyz1")},
    {GL_BGRA, GL_BGRA_INTEGER, 4, make_swizzle("zyxw")},
    {GL_RED, GL_RED_INTEGER, 1, make_swizzle("x001")},
    {GL_RG, GL_RG_INTEGER, 2, make_swizzle("xy01")},
    {GL_GREEN, GL_GREEN_INTEGER, 1, make_swizzle("0x01")},
    {GL_BLUE, GL_BLUE_INTEGER, 1, make_swizzle("00x1")},
    {GL_ALPHA, GL_ALPHA_INTEGER, 1, make_swizzle("000x")},
    {GL_BGR, GL_BGR_INTEGER, 3, make_swizzle("zyx1")},
    {GL_ABGR_EXT, GL_ABGR_EXT, 4, make_swizzle("wzyx")},
    {GL_LUMINANCE, GL_LUMINANCE_INTEGER_EXT, 1, make_swizzle("xxx1")},
    {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA_INTEGER_EXT, 2, make_swizzle("xxxy")},
    {GL_INTENSITY, GL_INTENSITY, 1, make_swizzle("xxxx")},
    {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1, make_swizzle("x___")},
    {GL_STENCIL_INDEX, GL_STENCIL_INDEX, 1, make_swizzle("_x__")},
    {GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, 2, make_swizzle("____")},
    {GL_COLOR_INDEX, GL_COLOR_INDEX, 1, make_swizzle("____")},
    {GL_YCBCR_VORL, GL_YCBCR_VORL, 2, make_swizzle("____")},
};

const format_row* find_format(GLenum format) {
  for (const format_row& row : format_rows)
    if (row.format == format || row.integer_format == format) return &row;
  return nullptr;
}

swizzle4 color_swizzle(GLenum format) {
  const format_row* row = find_format(format);
  if (row && row->to_rgba[3] != FORMAT_SWIZZLE_NONE) return row->to_rgba;
  report_implementation_problem("Unexpected inFormat %s", gl_enum_name(format));
  return find_format(GL_LUMINANCE)->to_rgba;
}

struct packed_row {
  GLenum format, type;
  pipe_format plain, integer = PIPE_FORMAT_NONE;
};

#define BOTH(channels) PIPE_FORMAT_##channels##_UNORM, PIPE_FORMAT_##channels##_UINT
constexpr packed_row packed_rows[] = {
    {GL_RGB, GL_UNSIGNED_BYTE_3_3_2, BOTH(B2G3R3)},
    {GL_RGB, GL_UNSIGNED_BYTE_2_3_3_REV, BOTH(R3G3B2)},
    {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, BOTH(B5G6R5)},
    {GL_RGB, GL_UNSIGNED_SHORT_5_6_5_REV, BOTH(R5G6B5)},
    {GL_RGB, GL_UNSIGNED_INT_2_10_10_10_REV, VORL_FORMAT_R10G10B10X2_UNORM},
    {GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, VORL_FORMAT_R11G11B10_FLOAT},
    {GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, VORL_FORMAT_R9G9B9E5_FLOAT},
    {GL_BGR, GL_UNSIGNED_SHORT_5_6_5, VORL_FORMAT_R5G6B5_UNORM},
    {GL_BGR, GL_UNSIGNED_SHORT_5_6_5_REV, VORL_FORMAT_B5G6R5_UNORM},
    {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, BOTH(A4B4G4R4)},
    {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4_REV, BOTH(R4G4B4A4)},
    {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, BOTH(A1B5G5R5)},
    {GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV, BOTH(R5G5B5A1)},
    {GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, BOTH(A8B8G8R8)},
    {GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, BOTH(R8G8B8A8)},
    {GL_RGBA, GL_UNSIGNED_INT_10_10_10_2, BOTH(A2B10G10R10)},
    {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, BOTH(R10G10B10A2)},
    {GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4, BOTH(A4R4G4B4)},
    {GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, BOTH(B4G4R4A4)},
    {GL_BGRA, GL_UNSIGNED_SHORT_5_5_5_1, BOTH(A1R5G5B5)},
    {GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, BOTH(B5G5R5A1)},
    {GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, BOTH(A8R8G8B8)},
    {GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, BOTH(B8G8R8A8)},
    {GL_BGRA, GL_UNSIGNED_INT_10_10_10_2, BOTH(A2R10G10B10)},
    {GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, BOTH(B10G10R10A2)},
    {GL_ABGR_EXT, GL_UNSIGNED_SHORT_4_4_4_4, VORL_FORMAT_R4G4B4A4_UNORM},
    {GL_ABGR_EXT, GL_UNSIGNED_SHORT_4_4_4_4_REV, VORL_FORMAT_A4B4G4R4_UNORM},
    {GL_ABGR_EXT, GL_UNSIGNED_INT_8_8_8_8, VORL_FORMAT_R8G8B8A8_UNORM},
    {GL_ABGR_EXT, GL_UNSIGNED_INT_8_8_8_8_REV, VORL_FORMAT_A8B8G8R8_UNORM},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT_24_8, VORL_FORMAT_X8_UINT_Z24_UNORM},
    {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, VORL_FORMAT_S8_UINT_Z24_UNORM},
    {GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, VORL_FORMAT_Z32_FLOAT_S8X24_UINT},
    {GL_YCBCR_VORL, GL_UNSIGNED_SHORT_8_8_APPLE, VORL_FORMAT_YCBCR},
    {GL_YCBCR_VORL, GL_UNSIGNED_SHORT_8_8_REV_APPLE, VORL_FORMAT_YCBCR_REV},
};
#undef BOTH

format_code find_layout(GLenum format, GLenum type) {
  const format_row* row = find_format(format);
  if (!row) return 0;
  const bool is_integer = format != row->format;
  if (const type_row element = find_type(type); is_unpacked(element.group)) {
    if (row->to_rgba == make_swizzle("____")) return 0;
    const array_base base = format == GL_DEPTH_COMPONENT ? array_base::depth
                            : format == GL_STENCIL_INDEX ? array_base::stencil
                                                         : array_base::color;
    return array_format{element.element, !is_integer && base != array_base::stencil, row->components, row->to_rgba,
                        base}
        .code();
  }
  for (const packed_row& packed : packed_rows)
    if (packed.format == row->format && packed.type == type) return is_integer ? packed.integer : packed.plain;
  return 0;
}

bool packed_type_fits(const type_row& type, GLenum format, unsigned components) {
  switch (type.group) {
    case three_fields: return components == 3;
    case four_equal_fields: return components == 4 || (format == GL_RGB && type.bytes == 4);
    case four_fields: return (components == 4 && format != GL_ABGR_EXT) || (format == GL_RGB && type.bytes == 4);
    case depth_stencil: return format == GL_DEPTH_STENCIL || (format == GL_DEPTH_COMPONENT && type.bytes == 4);
    case packed_float:
    case shared_exponent: return format == GL_RGB;
    case ycbcr: return format == GL_YCBCR_VORL;
    default: return false;
  }
}

}  // namespace

type_group group_of_type(GLenum type) { return find_type(type).group; }

int sizeof_gl_type(GLenum type) {
  if (type == GL_FIXED) return sizeof(GLfixed);
  if (type == GL_DOUBLE) return sizeof(GLdouble);
  return is_packed_gl_type(type) ? -1 : find_type(type).bytes;
}

int sizeof_packed_gl_type(GLenum type) { return find_type(type).bytes; }

bool is_packed_gl_type(GLenum type) {
  const type_row row = find_type(type);
  return row.bytes > 0 && !is_unpacked(row.group);
}

bool is_unsigned_gl_type(GLenum type) {
  const type_row row = find_type(type);
  return row.group == three_fields || row.group == four_equal_fields || row.group == four_fields ||
         row.group == ycbcr || (row.group == integer && !array_type_is_signed(row.element));
}

GLenum gl_type_of(array_type type) { return std::ranges::find(type_rows, type, &type_row::element)->type; }

bool byteswap_gl_type(GLenum& type) {
  switch (type) {
    case GL_UNSIGNED_INT_8_8_8_8: type = GL_UNSIGNED_INT_8_8_8_8_REV; return true;
    case GL_UNSIGNED_INT_8_8_8_8_REV: type = GL_UNSIGNED_INT_8_8_8_8; return true;
    case GL_UNSIGNED_SHORT_8_8_APPLE: type = GL_UNSIGNED_SHORT_8_8_REV_APPLE; return true;
    case GL_UNSIGNED_SHORT_8_8_REV_APPLE: type = GL_UNSIGNED_SHORT_8_8_APPLE; return true;
    default: return type == GL_BYTE || type == GL_UNSIGNED_BYTE;
  }
}

int format_enum_component_count(GLenum format) {
  const format_row* row = find_format(format);
  return row ? row->components : -1;
}

int bytes_per_pixel(GLenum format, GLenum type) {
  const int components = format_enum_component_count(format);
  const type_row row = find_type(type);
  if (components < 0) return -1;
  if (is_unpacked(row.group) || row.group == bitmap) return components * row.bytes;
  return packed_type_fits(row, format, components) ? row.bytes : -1;
}

GLenum integer_format_to_plain(GLenum format) {
  const format_row* row = find_format(format);
  return row ? row->format : format;
}

GLenum plain_format_to_integer(GLenum format) {
  const format_row* row = find_format(format);
  return row ? row->integer_format : format;
}

swizzle4 compute_component_mapping(GLenum in, GLenum out) {
  return format_compose_swizzles(color_swizzle(in), format_invert_swizzle(color_swizzle(out), FORMAT_SWIZZLE_0));
}

format_code format_from_format_and_type(GLenum format, GLenum type) {
  const format_code layout = find_layout(format, type);
  if (!layout && format != GL_COLOR_INDEX)
    print_message(message_stream::standard_error, "Unsupported format/type: %s/%s\n", gl_enum_name(format),
                  gl_enum_name(type));
  return layout;
}

pipe_format format_from_format_and_type_supported(GLenum format, GLenum type) {
  const format_code layout = find_layout(format, type);
  return is_array_format(layout) ? format_from_array_format(layout) : pipe_format(layout);
}

}  // namespace brelind
