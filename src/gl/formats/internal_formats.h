// The internal-format enumerants of textures and renderbuffers: their classes, base formats, relatives, and which of
// them a context offers. The classifiers also know the pixel formats (GL_BGR, GL_RED_INTEGER...).
#pragma once

#include <cstdint>

#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct context_profile;

// The base format, or -1 when the value is no internal format of this context.
GLint texture_base_format_enum(const context_profile& ctx, GLenum internal_format);

bool is_unsized_format_enum(GLenum format);
bool is_unorm_format_enum(GLenum format);  // not the sized sRGB formats, nor any compressed one
bool is_snorm_format_enum(GLenum format);
bool is_unsigned_integer_format_enum(GLenum format);
bool is_signed_integer_format_enum(GLenum format);  // also GL_RGBA_INTEGER and its kin
bool is_integer_format_enum(GLenum format);
bool is_srgb_format_enum(GLenum format);  // not the luminance ones, nor 3-D ASTC
bool is_astc_format_enum(GLenum format);
bool is_etc2_format_enum(GLenum format);

bool is_color_format_enum(GLenum format);
bool is_depth_format_enum(GLenum format);
bool is_stencil_format_enum(GLenum format);
bool is_depthstencil_format_enum(GLenum format);
bool is_depth_or_stencil_format_enum(GLenum format);
inline bool is_float_depth_format_enum(GLenum format) {
  return format == GL_DEPTH_COMPONENT32F || format == GL_DEPTH32F_STENCIL8;
}
inline bool is_ycbcr_format_enum(GLenum format) { return format == GL_YCBCR_VORL; }

// Each returns its argument when that is not of the kind that it maps.
GLenum generic_compressed_format_to_uncompressed(GLenum format);
GLenum unsized_format_to_sized_enum(GLenum format);
GLenum srgb_to_linear_format_enum(GLenum format);

// A generic format leaves the choice of compression to us. The other kind names one, and the context offers it.
bool is_generic_compressed_format_enum(const context_profile& ctx, GLenum format);
bool is_compressed_format_enum(const context_profile& ctx, GLenum format);

// Of a compressed format, generic and paletted ones included; 0 for ASTC and for other values.
GLenum compressed_format_base_format(GLenum format);

// PIPE_FORMAT_NONE, and 0, when there is no match.
pipe_format glenum_to_compressed_format(GLenum format);
GLenum _vorl_compressed_format_to_glenum(pipe_format format);

// GL_COMPRESSED_TEXTURE_FORMATS. Returns the count; `formats` may be null.
unsigned get_compressed_formats(const context_profile& ctx, GLint* formats);

// The palette of a format of OES_compressed_paletted_texture: its entries are pixels of the base format and entry
// type, and an image is a palette of 1 << `index_bits` entries followed by the indices of its levels.
struct palette_layout {
  GLenum base_format, entry_type;
  unsigned entry_bytes, index_bits;
};
// Null for other formats.
const palette_layout* paletted_format_layout(GLenum internal_format);

// The bytes of an image of OES_compressed_paletted_texture: the palette and 1 - `level` levels. 0 for other formats.
uint64_t paletted_texture_size(GLint level, GLenum internal_format, unsigned width, unsigned height);

// The two properties of OpenGL ES 3.2, table 8.10.
bool is_es3_color_renderable(const context_profile& ctx, GLenum internal_format);
bool is_es3_texture_filterable(const context_profile& ctx, GLenum internal_format);

}  // namespace brelind
