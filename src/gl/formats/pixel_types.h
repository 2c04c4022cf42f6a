// The format and type enumerants with which an application describes its pixels: their sizes, and the layout that a
// pair names. Whether a pair is allowed is the matter of format_validation.h.
#pragma once

#include "gl/formats/array_format.h"
#include "khronos/gl.h"

namespace brelind {

// Types of our own, for texels that no GL type describes.
inline constexpr GLenum PRIVATE_TYPE_UBYTE_4_4 = 0x2802;
inline constexpr GLenum PRIVATE_TYPE_UINT_24_8 = 0x8751;
inline constexpr GLenum PRIVATE_TYPE_UINT_8_24_REV = 0x8752;

// The bytes of an unpacked type, and of any pixel type. Both give 0 for GL_BITMAP and -1 for anything else.
int sizeof_gl_type(GLenum type);
int sizeof_packed_gl_type(GLenum type);

bool is_packed_gl_type(GLenum type);
bool is_unsigned_gl_type(GLenum type);
GLenum gl_type_of(array_type type);

// Replaces a type by the one that reads the same values from swapped bytes; false when there is none.
bool byteswap_gl_type(GLenum& type);

// -1 for an unknown format, and for a packed type that does not fit the format.
int format_enum_component_count(GLenum format);
int bytes_per_pixel(GLenum format, GLenum type);

// Between GL_RGB_INTEGER and GL_RGB, and so on. Other values are returned as they are.
GLenum integer_format_to_plain(GLenum format);
GLenum plain_format_to_integer(GLenum format);

// For each component of the format `out`, the component of `in` (or the constant) that supplies it by way of RGBA.
swizzle4 compute_component_mapping(GLenum in, GLenum out);

// An array format for an unpacked type and a pipe_format for a packed one; 0 for GL_COLOR_INDEX and for a bad pair.
format_code format_from_format_and_type(GLenum format, GLenum type);

// The same, but always a pipe_format: PIPE_FORMAT_NONE when the layout has none.
pipe_format format_from_format_and_type_supported(GLenum format, GLenum type);

// Types that the same formats accept.
enum class type_group : uint8_t {
  unknown,
  integer,
  floating,
  bitmap,
  three_fields,       // 3_3_2 and 5_6_5
  four_equal_fields,  // 4_4_4_4 and 8_8_8_8
  four_fields,        // 5_5_5_1 and 10_10_10_2
  depth_stencil,
  packed_float,
  shared_exponent,
  ycbcr,
};

type_group group_of_type(GLenum type);

}  // namespace brelind
