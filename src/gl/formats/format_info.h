// What GL knows of a pixel format: base format, data type, bits per channel and image sizes.
// The questions that need no GL terms (format_is_srgb, format_to_linear...) are in util/format/queries.h.
#pragma once

#include <array>
#include <cstdint>

#include "gl/formats/array_format.h"
#include "gl/formats/format_names.h"
#include "khronos/gl.h"
#include "util/format/queries.h"

namespace brelind {

enum class gl_format_layout : uint8_t { array, packed, s3tc, rgtc, latc, fxt1, etc1, etc2, bptc, astc, atc, other };

enum class gl_channel : uint8_t { red, green, blue, alpha, luminance, intensity, depth, stencil };

struct gl_format_info {
  const char* name;  // null for a format outside VORL_FORMAT_LIST
  gl_format_layout layout;
  GLenum base_format;
  GLenum datatype;  // GL_UNSIGNED_NORMALIZED, GL_SIGNED_NORMALIZED, GL_UNSIGNED_INT, GL_INT or GL_FLOAT
  std::array<uint8_t, 8> channel_bits;
  // As in the description, except that GL counts YCbCr as two bytes a texel.
  uint8_t block_width, block_height, block_depth, block_bytes;
  format_code array_layout;  // 0 when the format is no array

  constexpr unsigned bits(gl_channel channel) const { return channel_bits[unsigned(channel)]; }
};

extern const std::array<gl_format_info, PIPE_FORMAT_COUNT> gl_format_table;

inline const char* format_get_name(pipe_format format) { return gl_format_table[format].name; }
inline gl_format_layout format_get_layout(pipe_format format) { return gl_format_table[format].layout; }
inline GLenum format_get_datatype(pipe_format format) { return gl_format_table[format].datatype; }

GLenum format_get_base_format(format_code format);

// Of one block.
inline unsigned format_get_bytes(format_code format) {
  return is_array_format(format) ? array_format::decode(format).bytes() : gl_format_table[format].block_bytes;
}

// For the size queries of textures, renderbuffers, attachments and internal formats, and GL_RED_BITS and its kin.
GLint _vorl_get_format_bits(pipe_format format, GLenum pname);
unsigned format_get_max_bits(pipe_format format);

// Whether a base format has the channel that a size or type query asks about.
bool _vorl_base_format_has_channel(GLenum base_format, GLenum pname);

// How a shader sees the channels of a texture of this base format; the identity for the formats that have all four,
// and for depth and stencil.
swizzle4 base_format_swizzle(GLenum base_format);

// Component 0 is red and 3 is alpha; luminance and intensity count for the components that they supply.
bool format_has_color_component(pipe_format format, unsigned component);

struct block_size {
  unsigned width, height, depth;
};

inline block_size format_get_block_size(pipe_format format) {
  const gl_format_info& info = gl_format_table[format];
  return {info.block_width, info.block_height, info.block_depth};
}

// Saturates instead of wrapping.
uint64_t format_image_size(pipe_format format, unsigned width, unsigned height, unsigned depth);
size_t format_row_stride(pipe_format format, unsigned width);

inline bool format_is_compressed(pipe_format format) { return gl_format_table[format].block_width > 1; }
inline bool format_is_etc2(pipe_format format) { return format_get_layout(format) == gl_format_layout::etc2; }
inline bool format_is_rgtc(pipe_format format) { return format_get_layout(format) == gl_format_layout::rgtc; }
inline bool format_is_latc(pipe_format format) { return format_get_layout(format) == gl_format_layout::latc; }
inline bool format_is_astc_2d(pipe_format format) {
  return format_get_layout(format) == gl_format_layout::astc && gl_format_table[format].block_depth == 1;
}

inline bool format_is_unsigned(pipe_format format) { return format_get_datatype(format) == GL_UNSIGNED_INT; }
inline bool format_is_integer(pipe_format format) {
  return format_is_unsigned(format) || format_get_datatype(format) == GL_INT;
}
inline bool format_is_integer_color(pipe_format format) {
  return format_is_integer(format) && !format_is_depth_or_stencil(format);
}
// Whether it can hold negative values.
bool format_is_signed(pipe_format format);

// 0 when there is none. An sRGB format has the array format of its linear twin, which is the one found in return.
inline format_code format_to_array_format(pipe_format format) { return gl_format_table[format].array_layout; }
pipe_format format_from_array_format(format_code array);

// A format with room for the texels of a compressed one. Uncompressed and ASTC formats are returned as they are.
pipe_format format_get_uncompressed(pipe_format format);

// The GL type that stores one texel of an uncompressed format.
GLenum _vorl_uncompressed_format_to_type_and_comps(pipe_format format);

// Whether client data of this format and type has exactly the bytes of `format`, so that a copy converts it.
// `error` becomes GL_INVALID_ENUM for a compressed format, and GL_NO_ERROR otherwise.
bool format_matches_format_and_type(pipe_format format, GLenum gl_format, GLenum type, bool swap_bytes,
                                    GLenum* error = nullptr);

}  // namespace brelind
