// glReadPixels and glReadnPixels: their checks, the clipping of the rectangle, and the state tracker's read.
#include "gl/state_tracker/read_pixels.h"
#include "gl/formats/format_info.h"
#include "gl/formats/format_validation.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/context.h"

namespace brelind {
namespace {

using enum gl_extension;

// The type that OpenGL ES 3.2, section 16.1.2, and its extensions guarantee with GL_RGBA for each kind of buffer.
bool is_es3_rgba_type(const gl_context& ctx, const gl_renderbuffer& source, GLenum type) {
  const GLenum datatype = format_get_datatype(source.format);
  const bool is_norm16 = format_get_max_bits(source.format) == 16 && ctx.has(EXT_texture_norm16);
  const bool is_snorm = datatype == GL_SIGNED_NORMALIZED && ctx.has(EXT_render_snorm);
  switch (type) {
    case GL_FLOAT: return datatype == GL_FLOAT;
    case GL_UNSIGNED_BYTE: return datatype == GL_UNSIGNED_NORMALIZED;
    case GL_UNSIGNED_INT_2_10_10_10_REV: return source.internal_format == GL_RGB10_A2;
    case GL_UNSIGNED_SHORT: return datatype == GL_UNSIGNED_NORMALIZED && is_norm16;
    case GL_SHORT: return is_snorm && is_norm16;
    case GL_BYTE: return is_snorm && format_get_max_bits(source.format) == 8;
    default: return false;
  }
}

GLenum es3_read_error(const gl_context& ctx, const gl_renderbuffer& source, GLenum format, GLenum type) {
  const auto require = [](bool condition) -> GLenum { return condition ? GL_NO_ERROR : GL_INVALID_OPERATION; };
  const bool float_depth = is_float_depth_format_enum(source.internal_format);
  const GLenum datatype = format_get_datatype(source.format);
  switch (format) {
    case GL_RGBA: return require(is_es3_rgba_type(ctx, source, type));
    case GL_RGBA_INTEGER: return require(format_is_integer(source.format) && type == datatype);
    case GL_BGRA:
      return require(type == GL_UNSIGNED_BYTE || type == GL_UNSIGNED_SHORT_4_4_4_4_REV ||
                     type == GL_UNSIGNED_SHORT_1_5_5_5_REV);
    case GL_STENCIL_INDEX: return type == GL_UNSIGNED_BYTE ? GL_NO_ERROR : GL_INVALID_ENUM;
    case GL_DEPTH_COMPONENT:
      if (type == GL_UNSIGNED_SHORT || type == GL_UNSIGNED_INT || type == GL_UNSIGNED_INT_24_8)
        return require(!float_depth);
      return type == GL_FLOAT ? require(float_depth) : GL_INVALID_ENUM;
    case GL_DEPTH_STENCIL:
      if (type == GL_UNSIGNED_INT_24_8) return require(!float_depth);
      return type == GL_FLOAT_32_UNSIGNED_INT_24_8_REV ? require(float_depth) : GL_INVALID_ENUM;
    default: return GL_INVALID_OPERATION;
  }
}

GLenum format_and_type_error(gl_context& ctx, const gl_renderbuffer& source, GLenum format, GLenum type) {
  if (ctx.is_desktop()) return error_check_format_and_type(ctx, format, type);
  if (is_color_format_enum(format) && format == get_color_read_format(ctx, nullptr, "glReadPixels") &&
      type == get_color_read_type(ctx, nullptr, "glReadPixels"))
    return GL_NO_ERROR;
  if (ctx.is_es(30)) {
    // A format or type that OpenGL ES has no name for is an enum error, a known one that cannot be read an operation's.
    if (error_check_format_and_type(ctx, format, type) == GL_INVALID_ENUM) return GL_INVALID_ENUM;
    return es3_read_error(ctx, source, format, type);
  }
  if (type == GL_FLOAT || type == GL_HALF_FLOAT_OES)
    return format == GL_RGBA && format_get_datatype(source.format) == GL_FLOAT ? GL_NO_ERROR : GL_INVALID_OPERATION;
  return es_error_check_format_and_type(ctx, format, type, 2) ? GL_INVALID_OPERATION : GL_NO_ERROR;
}

bool check_source(gl_context& ctx, GLenum format, GLenum type) {
  const gl_framebuffer& framebuffer = *ctx.read_buffer;
  if (!framebuffer.is_complete())
    return refuse(ctx, GL_INVALID_FRAMEBUFFER_OPERATION, "glReadPixels(incomplete framebuffer)");
  // What is no format at all selects no buffer, and is reported as what it is.
  const gl_renderbuffer* source =
      get_read_renderbuffer_for_format(ctx, is_depth_or_stencil_format_enum(format) ? format : GL_RGBA);
  if (!source) return refuse(ctx, GL_INVALID_OPERATION, "glReadPixels(read buffer)");
  if (const GLenum error = format_and_type_error(ctx, *source, format, type))
    return refuse(ctx, error, "glReadPixels(invalid format %s and/or type %s)", gl_enum_name(format),
                  gl_enum_name(type));
  if (!framebuffer.is_window_system() && framebuffer.visual.samples && !read_attachment_has_rtt_samples(framebuffer))
    return refuse(ctx, GL_INVALID_OPERATION, "glReadPixels(multisample FBO)");
  if (format == GL_COLOR_INDEX || !read_renderbuffer_exists(ctx, format))
    return refuse(ctx, GL_INVALID_OPERATION, "glReadPixels(no readbuffer)");
  if (!is_depth_or_stencil_format_enum(format) &&
      format_is_integer_color(source->format) != is_integer_format_enum(format))
    return refuse(ctx, GL_INVALID_OPERATION, "glReadPixels(integer / non-integer format mismatch");
  return true;
}

}  // namespace

template <validation V>
void glReadnPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLsizei buf_size,
                   void* pixels) {
  gl_context& ctx = current_context();
  flush_vertices(ctx);
  if (V == validation::on && (width < 0 || height < 0))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glReadPixels(width=%d height=%d)", width, height);
  if (ctx.new_state) update_state(ctx);
  // A window's buffer that the read selects first, such as its front, has its texture and size once validated.
  st_validate_framebuffer_state(ctx);
  if (V == validation::on && !check_source(ctx, format, type)) return;

  pixel_rect rect{x, y, width, height};
  pixelstore_attrib pack = ctx.pack;
  if (!clip_readpixels(ctx, rect, pack, format)) return;
  // What is written is the clipped rectangle at its place in the whole one, which the clipped store describes.
  if (V == validation::on) {
    if (!validate_pbo_access(2, pack, {rect.width, rect.height, 1}, format, type, buf_size, pixels))
      return pack.buffer
                 ? gl_record_error(ctx, GL_INVALID_OPERATION, "glReadPixels(out of bounds PBO access)")
                 : gl_record_error(ctx, GL_INVALID_OPERATION,
                                   "glReadnPixelsARB(out of bounds access: bufSize (%d) is too small)", buf_size);
    if (!check_pbo_not_mapped(ctx, pack, "glReadPixels")) return;
  }
  if (!pixels && !pack.buffer) return;
  note_pack_buffer_use(pack);
  st_read_pixels(ctx, rect, format, type, pack, pixels);
}

template <validation V>
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels) {
  glReadnPixels<V>(x, y, width, height, format, type, UNKNOWN_BUF_SIZE, pixels);
}

}  // namespace brelind
