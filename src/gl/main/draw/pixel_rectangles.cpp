// glDrawPixels, glCopyPixels and glBitmap check their arguments and leave the pixels to the state tracker.

#include <cmath>

#include "gl/formats/format_validation.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/draw/validation.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// Queued vertices are flushed even when the size is then refused, so that they are drawn ahead of
// the command. Zero passes: an empty rectangle is no error, and the commands skip its pixels
// themselves.
bool validate_size(gl_context& ctx, GLsizei width, GLsizei height, const char* caller) {
  flush_vertices(ctx);
  if (width >= 0 && height >= 0) return true;
  return gl_refuse(ctx, GL_INVALID_VALUE, "%s(width or height < 0)", caller);
}

// The summary of what can be drawn rests on derived state, so pending changes are applied first.
// glDrawPixels and glCopyPixels override the vertex program before they call this, so that the
// update takes the override into account.
bool validate_drawable(gl_context& ctx, const char* caller) {
  if (ctx.new_state) update_state(ctx);
  const GLenum error = draw_error_for_pixel_rectangles(ctx);
  if (error) gl_record_error(ctx, error, "%s", caller);
  return !error;
}

// While the result lives, the state tracker brings its own vertex processing.
auto override_vertex_program(gl_context& ctx) {
  // The caller has to keep the result in a named variable until the state tracker has returned. A
  // discarded result would undo the override at once.
  mark_vertex_program_overridden(ctx, true);
  return scope_exit([&ctx] { mark_vertex_program_overridden(ctx, false); });
}

// A position that is already a whole number. Far beyond any window, its exact value does not matter.
GLint to_window_coordinate(float position) {
  // 2^30 is exact as a float and fits a GLint, so the conversion cannot overflow. A NaN comes out
  // as -2^30, since fmax returns its other argument.
  constexpr float limit = 1 << 30;
  return GLint(std::fmin(std::fmax(position, -limit), limit));
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. glBitmap does not use this, as it
// rounds down after subtracting its origin.
GLint raster_coordinate(const gl_context& ctx, unsigned axis) {
  return to_window_coordinate(std::round(ctx.current.raster.position[axis]));
}

bool raster_position_draws(const gl_context& ctx) { return ctx.current.raster.valid && !ctx.rasterizer.discard; }

// Returns whether pixels are to be drawn, and reports the rectangle in feedback mode.
bool renders_or_reports(gl_context& ctx, GLenum feedback_name) {
  // Selection mode writes nothing here and returns false, as feedback mode does after its report.
  // The current values are flushed first, because the colour and texture coordinates are read from
  // the context.
  if (ctx.render_mode == GL_FEEDBACK) {
    const raster_position& raster = ctx.current.raster;
    flush_current(ctx);
    feedback_token(ctx, float(feedback_name));
    feedback_vertex(ctx, raster.position, raster.color, raster.texcoords[0]);
  }
  return ctx.render_mode == GL_RENDER;
}

bool validate_unpack_buffer(gl_context& ctx, GLsizei width, GLsizei height, GLenum format, GLenum type,
                            const void* pixels, const char* caller) {
  // Without a buffer, `pixels` is a client address whose extent is unknown, so there is nothing to
  // check. With one, it is an offset into the buffer, and the whole image must lie inside.
  if (!ctx.unpack.buffer) return true;
  if (!validate_pbo_access(2, ctx.unpack, {width, height, 1}, format, type, UNKNOWN_BUF_SIZE, pixels))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(invalid PBO access)", caller);
  return check_pbo_not_mapped(ctx, ctx.unpack, caller);
}

bool validate_pixel_format(gl_context& ctx, GLenum format, GLenum type) {
  // The order decides which error is reported: an integer format gives GL_INVALID_OPERATION
  // whatever its type is. The destination is looked up last, once the format is known to be valid.
  if (is_integer_format_enum(format)) return gl_refuse(ctx, GL_INVALID_OPERATION, "glDrawPixels(integer format)");
  if (const GLenum error = error_check_format_and_type(ctx, format, type))
    return gl_refuse(ctx, error, "glDrawPixels(invalid format %s and/or type %s)", gl_enum_name(format),
                     gl_enum_name(type));
  if (is_depth_or_stencil_format_enum(format) && !draw_renderbuffer_exists(ctx, format))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glDrawPixels(missing dest buffer)");
  return true;
}

bool is_copy_type(const gl_context& ctx, GLenum type) {
  // Without the extension these two are unknown enums, which glCopyPixels reports as
  // GL_INVALID_ENUM.
  if (type == GL_DEPTH_STENCIL_TO_RGBA_NV || type == GL_DEPTH_STENCIL_TO_BGRA_NV)
    return ctx.extensions[gl_extension::NV_copy_depth_to_color];
  return type == GL_COLOR || type == GL_DEPTH || type == GL_STENCIL || type == GL_DEPTH_STENCIL;
}

bool validate_copy_buffers(gl_context& ctx, GLenum type) {
  // The draw framebuffer has been through validate_drawable by now, so completeness is tested for
  // the source alone.
  const gl_framebuffer& source = *ctx.read_buffer;
  if (!source.is_complete())
    return gl_refuse(ctx, GL_INVALID_FRAMEBUFFER_OPERATION, "glCopyPixels(incomplete framebuffer)");
  // A multisampled window may be read; the refusal is for framebuffer objects.
  if (!source.is_window_system() && source.visual.samples)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glCopyPixels(multisample FBO)");
  if (!read_renderbuffer_exists(ctx, type) || !draw_renderbuffer_exists(ctx, type))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glCopyPixels(missing source or dest buffer)");
  return true;
}

}  // namespace

void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels) {
  gl_context& ctx = current_context();
  if (!validate_size(ctx, width, height, __func__)) return;
  const auto overridden = override_vertex_program(ctx);
  if (!validate_drawable(ctx, __func__) || !validate_pixel_format(ctx, format, type)) return;
  // Errors come before these tests, so a bad format is reported even where nothing would be drawn.
  // Feedback precedes the test for an empty size: a rectangle of width 0 still writes its token.
  if (!raster_position_draws(ctx) || !renders_or_reports(ctx, GL_DRAW_PIXEL_TOKEN) || !width || !height) return;
  // No image in client memory, such as that of a display list whose image could not be read: nothing to draw.
  if (!pixels && !ctx.unpack.buffer) return;
  if (validate_unpack_buffer(ctx, width, height, format, type, pixels, __func__))
    st_draw_pixels(ctx, raster_coordinate(ctx, 0), raster_coordinate(ctx, 1), width, height, format, type, ctx.unpack,
                   pixels);
}

void glCopyPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum type) {
  gl_context& ctx = current_context();
  if (!validate_size(ctx, width, height, __func__)) return;
  if (!is_copy_type(ctx, type))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glCopyPixels(type=%s)", gl_enum_name(type));
  const auto overridden = override_vertex_program(ctx);
  if (!validate_drawable(ctx, __func__) || !validate_copy_buffers(ctx, type)) return;
  // Unlike glDrawPixels, an empty rectangle is dropped before feedback and leaves no token.
  if (raster_position_draws(ctx) && width && height && renders_or_reports(ctx, GL_COPY_PIXEL_TOKEN))
    st_copy_pixels(ctx, x, y, width, height, raster_coordinate(ctx, 0), raster_coordinate(ctx, 1), type);
}

void glBitmap(GLsizei width, GLsizei height, GLfloat x_origin, GLfloat y_origin, GLfloat x_move, GLfloat y_move,
              const GLubyte* bitmap) {
  gl_context& ctx = current_context();
  const char* caller = "glBitmap";
  vec4f& position = ctx.current.raster.position;
  // An invalid raster position ends the command quietly, and the position is not moved.
  if (!validate_size(ctx, width, height, caller) || !ctx.current.raster.valid) return;
  if (!validate_drawable(ctx, caller) || ctx.rasterizer.discard) return;
  if (renders_or_reports(ctx, GL_BITMAP_TOKEN) && width && height) {
    // Returning here also skips the move below, so a refused buffer leaves the raster position as
    // it was.
    if (!validate_unpack_buffer(ctx, width, height, GL_COLOR_INDEX, GL_BITMAP, bitmap, caller)) return;
    // A position that should be whole often comes out of the transformation just below.
    constexpr float nudge = 0.0001f;
    // With an origin of 0, a position of 9.99998 becomes 10.00008 and rounds down to 10; without
    // the nudge the bitmap would land on 9.
    st_bitmap(ctx, to_window_coordinate(std::floor(position[0] + nudge - x_origin)),
              to_window_coordinate(std::floor(position[1] + nudge - y_origin)), width, height, ctx.unpack, bitmap,
              nullptr);
  }
  // The move also happens for an empty bitmap and in feedback and selection modes, so a bitmap of
  // size 0 by 0 serves to shift the raster position. Only x and y change.
  position[0] += x_move;
  position[1] += y_move;
  ctx.changed_attrib_groups |= GL_CURRENT_BIT;
}

}  // namespace brelind
