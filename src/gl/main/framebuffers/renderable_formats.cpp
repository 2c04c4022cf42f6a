// The internal formats that a context can render to.

#include <algorithm>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {
namespace {

using enum gl_extension;

// OpenGL ES 3.2, table 8.10, and the extensions that add to it.
bool is_es_renderbuffer_format(const gl_context& ctx, GLenum format) {
  const bool es3 = ctx.is_es(30);
  switch (format) {
    case GL_STENCIL_INDEX8:
    case GL_DEPTH_COMPONENT16:
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH24_STENCIL8:
    case GL_RGB8:
    case GL_RGB565:
    case GL_RGBA4:
    case GL_RGB5_A1:
    case GL_RGBA8:
    case GL_BGRA:
    case GL_BGRA8_EXT: return true;
    case GL_R8:
    case GL_RG8: return ctx.has(EXT_texture_rg);
    case GL_R16:
    case GL_RG16:
    case GL_RGBA16: return ctx.has(EXT_texture_norm16);
    case GL_R8_SNORM:
    case GL_RG8_SNORM:
    case GL_RGBA8_SNORM: return ctx.has(EXT_render_snorm);
    case GL_R16_SNORM:
    case GL_RG16_SNORM:
    // A 16-bit signed format needs both extensions: one makes signed normalized formats
    // renderable, the other brings in the 16-bit normalized ones.
    case GL_RGBA16_SNORM: return ctx.has(EXT_render_snorm) && ctx.has(EXT_texture_norm16);
    case GL_R16F:
    case GL_RG16F: return es3 || (ctx.has(EXT_color_buffer_half_float) && ctx.has(EXT_texture_rg));
    case GL_RGB16F: return ctx.has(EXT_color_buffer_half_float);
    case GL_RGBA16F: return es3 || ctx.has(EXT_color_buffer_half_float);
    case GL_DEPTH_COMPONENT32F:
    case GL_DEPTH32F_STENCIL8:
    case GL_RGB10_A2:
    case GL_RGB10_A2UI:
    case GL_SRGB8_ALPHA8:
    case GL_R32F:
    case GL_RG32F:
    case GL_RGBA32F:
    case GL_R11F_G11F_B10F: return es3;
    // Integer formats are left to is_es3_color_renderable. Whatever else is not listed above is
    // refused, so a new format that holds no integers needs a case of its own in this switch.
    default: return es3 && is_integer_format_enum(format) && is_es3_color_renderable(ctx, format);
  }
}

GLenum es_base_format(const gl_context& ctx, GLenum format) {
  // 0 means "not a renderbuffer format" from here up through base_fbo_format, and validate_storage
  // turns it into GL_INVALID_ENUM.
  if (!is_es_renderbuffer_format(ctx, format)) return 0;
  // GL_OES_framebuffer_object has no BGRA renderbuffers.
  const bool is_bgra = format == GL_BGRA || format == GL_BGRA8_EXT;
  if (is_bgra && ctx.is_es1()) return 0;
  // These are renderbuffer formats even where they are no texture formats.
  switch (format) {
    case GL_STENCIL_INDEX8: return GL_STENCIL_INDEX;
    case GL_DEPTH_COMPONENT16:
    case GL_DEPTH_COMPONENT24: return GL_DEPTH_COMPONENT;
    case GL_DEPTH24_STENCIL8: return GL_DEPTH_STENCIL;
    case GL_RGB565:
    case GL_RGB16F: return GL_RGB;
    case GL_BGRA:
    case GL_BGRA8_EXT: return GL_RGBA;
    // The lookup can answer with a negative number. Turned into an unsigned GLenum, that would be
    // a large value other than 0 and would pass for a base format, so it is clamped to 0 first.
    default: return std::max(texture_base_format_enum(ctx, format), 0);
  }
}

// In OpenGL, nearly every uncompressed texture format will do.
GLenum desktop_base_format(const gl_context& ctx, GLenum format) {
  switch (format) {
    case GL_STENCIL_INDEX:
    case GL_STENCIL_INDEX1:
    case GL_STENCIL_INDEX4:
    case GL_STENCIL_INDEX8:
    case GL_STENCIL_INDEX16: return GL_STENCIL_INDEX;
    // The two sized sRGB formats have to be answered before the test below, which refuses a format
    // whose linear counterpart is not the format itself.
    case GL_SRGB8: return GL_RGB;
    case GL_SRGB8_ALPHA8: return GL_RGBA;
    case GL_BGRA:
    case GL_BGRA8_EXT: return 0;
  }
  // The numbers 1 to 4 are old names for texture formats by their count of components, and do not
  // name renderbuffer formats.
  const bool is_component_count = format <= 4;
  if (is_component_count || srgb_to_linear_format_enum(format) != format || is_compressed_format_enum(ctx, format) ||
      is_generic_compressed_format_enum(ctx, format))
    return 0;
  const GLenum base = texture_base_format_enum(ctx, format);
  // GL_RGBA8 has the base format GL_RGBA and passes, while GL_ALPHA8 has GL_ALPHA, which passes
  // only in a compatibility context. A negative answer from the lookup has wrapped to a large
  // GLenum by now, matches nothing and gives 0.
  return base == GL_DEPTH_COMPONENT || base == GL_DEPTH_STENCIL || is_legal_color_base_format(ctx, base) ? base : 0;
}

bool is_es_color_renderable(const gl_context& ctx, pipe_format format, GLenum internal_format) {
  // Textures can have unsized internal formats, which is_es_renderbuffer_format does not list, so
  // those are judged here and most sized ones are passed on to it.
  switch (internal_format) {
    case GL_RED:
    case GL_RG: return ctx.has(EXT_texture_rg) || ctx.is_es(30);
    case GL_RGBA32F: return ctx.has(EXT_color_buffer_float);
    case GL_RGB:
    case GL_RGBA:
    case GL_SRGB_ALPHA:
      // GL_EXT_texture_type_2_10_10_10_REV is only for sampling.
      return _vorl_get_format_bits(format, GL_RED_BITS) != 10;
    // That list also has depth and stencil formats, but is_color_renderable_format has refused
    // those by their base format before it asks here.
    default: return is_es_renderbuffer_format(ctx, internal_format);
  }
}

}  // namespace

GLenum base_fbo_format(const gl_context& ctx, GLenum internal_format) {
  // OpenGL ES 1.1's renderbuffers (OES_framebuffer_object and the formats it names) are those of ES 2.
  return ctx.is_desktop() ? desktop_base_format(ctx, internal_format) : es_base_format(ctx, internal_format);
}

bool is_legal_color_base_format(const gl_context& ctx, GLenum base_format) {
  switch (base_format) {
    case GL_RGB:
    case GL_RGBA: return true;
    case GL_RED:
    case GL_RG: return ctx.extensions[ARB_texture_rg];
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    case GL_INTENSITY: return ctx.is_compat() && ctx.extensions[ARB_framebuffer_object];
    default: return false;
  }
}

bool is_color_renderable_format(const gl_context& ctx, pipe_format format, GLenum internal_format) {
  // The driver's format decides the base format, for OpenGL and OpenGL ES alike. Only OpenGL ES
  // then looks at the internal format that the application asked for.
  return is_legal_color_base_format(ctx, format_get_base_format(format)) &&
         (ctx.is_desktop() || is_es_color_renderable(ctx, format, internal_format));
}

}  // namespace brelind
