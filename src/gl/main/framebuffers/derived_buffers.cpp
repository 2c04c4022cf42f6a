// What drawing and reading need to know of the bound framebuffers: their selected renderbuffers, bounds and formats.

#include <algorithm>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/framebuffers/buffer_selection.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/state/color_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/window_framebuffer.h"
#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

// A window gets its front buffers when they are first selected.
gl_renderbuffer* selected_renderbuffer(gl_context& ctx, gl_framebuffer& framebuffer, buffer_index index) {
  // Only windows get a missing buffer added. The slot is read again afterwards, and the result is
  // null if it is still empty.
  if (framebuffer.is_window_system() && index != BUFFER_NONE && !framebuffer.renderbuffer(index))
    installed_window_system_hooks.add_window_color_renderbuffer(ctx, framebuffer, index);
  return framebuffer.renderbuffer(index);
}

// The formats of pixel transfers, and the base formats of images, that colour buffers hold.
bool is_pixel_color_format(GLenum format) {
  switch (format) {
    case GL_COLOR:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_RGB:
    case GL_RGBA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    case GL_ABGR_EXT:
    case GL_INTENSITY:
    case GL_BGR:
    case GL_BGRA:
    case GL_RG:
    case GL_RG_INTEGER: return true;
    // The integer formats have consecutive values between these two, except GL_RG_INTEGER, which
    // lies elsewhere and is therefore listed above.
    default: return format >= GL_RED_INTEGER && format <= GL_LUMINANCE_ALPHA_INTEGER_EXT;
  }
}

// Answers false for an incomplete framebuffer, whatever the format. Packed formats need both depth
// and stencil, and an unexpected format is reported and refused.
bool renderbuffer_exists(gl_context& ctx, gl_framebuffer& framebuffer, GLenum format, bool reading) {
  // A status of 0 means not tested yet. An object already found incomplete is not tested again
  // here.
  if (framebuffer.status == 0 && !framebuffer.is_window_system()) check_framebuffer_completeness(ctx, framebuffer);
  if (!framebuffer.is_complete()) return false;
  const bool has_depth = framebuffer.renderbuffer(BUFFER_DEPTH), has_stencil = framebuffer.renderbuffer(BUFFER_STENCIL);
  switch (format) {
    case GL_DEPTH:
    case GL_DEPTH_COMPONENT: return has_depth;
    case GL_STENCIL:
    case GL_STENCIL_INDEX: return has_stencil;
    case GL_DEPTH_STENCIL:
    case GL_DEPTH_STENCIL_TO_RGBA_NV:
    case GL_DEPTH_STENCIL_TO_BGRA_NV: return has_depth && has_stencil;
  }
  if (!is_pixel_color_format(format)) {
    report_implementation_problem("Unexpected format 0x%x in renderbuffer_exists", format);
    return false;
  }
  // Colours may be drawn to nowhere.
  return !reading || framebuffer.renderbuffer(framebuffer.color_read_buffer_index);
}

// PIPE_FORMAT_NONE after recording an error.
pipe_format read_buffer_format(gl_context& ctx, gl_framebuffer* framebuffer, const char* what, const char* caller) {
  // Pending state is applied first, and the lists are then refreshed, because
  // color_read_renderbuffer is only as recent as the last update_color_buffer_lists. It is null if
  // no buffer is selected for reading or a framebuffer object has no size.
  if (ctx.new_state) update_state(ctx);
  if (!framebuffer) framebuffer = ctx.read_buffer.get();
  if (framebuffer) update_color_buffer_lists(ctx, *framebuffer);
  if (framebuffer && framebuffer->color_read_renderbuffer) return framebuffer->color_read_renderbuffer->format;
  // The argument what completes the name of the queried value, FORMAT or TYPE.
  gl_record_error(ctx, GL_INVALID_OPERATION, "%s(GL_IMPLEMENTATION_COLOR_READ_%s: no GL_READ_BUFFER)", caller, what);
  return PIPE_FORMAT_NONE;
}

// Finds components that go with the type get_color_read_type returns for the same format. A 5-6-5
// format has a type with three fields and gives GL_RGB; formats with only red, or red and green,
// keep their base format.
GLenum preferred_components(pipe_format format) {
  if (format == PIPE_FORMAT_B8G8R8A8_UNORM) return GL_BGRA;
  const GLenum base = format_get_base_format(format);
  if (base == GL_RED || base == GL_RG) return base;
  // The format has to have as many components as the type has fields.
  const type_group group = group_of_type(_vorl_uncompressed_format_to_type_and_comps(format));
  const bool three_fields =
      group == type_group::three_fields || group == type_group::packed_float || group == type_group::shared_exponent;
  return three_fields ? GL_RGB : GL_RGBA;
}

}  // namespace

// Resolves the selected buffer indexes to renderbuffers. Completeness comes first because it sets
// the size used below, and the draw buffers of a window are brought in line before their indexes
// are read.
void update_color_buffer_lists(gl_context& ctx, gl_framebuffer& framebuffer) {
  // One placeholder object stands for a missing framebuffer, so nothing is derived for it.
  if (&framebuffer == &get_incomplete_framebuffer()) return;
  if (!framebuffer.is_window_system() && !framebuffer.is_complete()) check_framebuffer_completeness(ctx, framebuffer);
  // Another context may have selected other buffers in the same window.
  if (framebuffer.is_window_system() && framebuffer.color_draw_buffer != ctx.color.draw_buffer)
    set_draw_buffers(ctx, framebuffer, ctx.color.draw_buffer);

  // Runs over all outputs, not just those in use, so that pointers from an earlier selection do
  // not linger.
  for (unsigned output = 0; output < MAX_DRAW_BUFFERS; ++output)
    framebuffer.color_draw_renderbuffers[output] =
        selected_renderbuffer(ctx, framebuffer, framebuffer.color_draw_buffer_indexes[output]);
  gl_renderbuffer* read = selected_renderbuffer(ctx, framebuffer, framebuffer.color_read_buffer_index);
  // A window keeps its read buffer even at size zero. An object that failed the completeness test
  // has width and height 0 and so gets none.
  const bool has_pixels = framebuffer.is_window_system() || (framebuffer.width && framebuffer.height);
  framebuffer.color_read_renderbuffer = has_pixels ? read : nullptr;
  update_depth_max(framebuffer);
  update_draw_buffer_bounds(ctx.scissor, framebuffer);
}

void update_draw_read_framebuffers(gl_context& ctx, gl_framebuffer& read, gl_framebuffer& draw) {
  // check_framebuffer_completeness takes this lock again further down, so it has to nest.
  const texture_read_lock images(ctx);
  update_color_buffer_lists(ctx, draw);
  // A framebuffer bound for both uses is updated once.
  if (&read != &draw) update_color_buffer_lists(ctx, read);
  // Clamping follows the framebuffer that is bound, even if these are the two of a blit.
  update_clamp_vertex_color(ctx, ctx.draw_buffer.get());
  update_clamp_fragment_color(ctx, ctx.draw_buffer.get());
}

// Does nothing unless both framebuffers are bound. Note the order of the arguments, read before
// draw.
void update_draw_read_framebuffers(gl_context& ctx) {
  if (ctx.draw_buffer && ctx.read_buffer) update_draw_read_framebuffers(ctx, *ctx.read_buffer, *ctx.draw_buffer);
}

bool read_renderbuffer_exists(gl_context& ctx, GLenum format) {
  return renderbuffer_exists(ctx, *ctx.read_buffer, format, true);
}

// For a colour format this is true of any complete framebuffer, even with no draw buffer selected.
bool draw_renderbuffer_exists(gl_context& ctx, GLenum format) {
  return renderbuffer_exists(ctx, *ctx.draw_buffer, format, false);
}

// Does not test completeness and may return null. Packed depth and stencil formats give the depth
// buffer, and whatever is neither colour nor depth falls through to stencil.
gl_renderbuffer* get_read_renderbuffer_for_format(const gl_context& ctx, GLenum format) {
  const gl_framebuffer& framebuffer = *ctx.read_buffer;
  if (is_color_format_enum(format)) return framebuffer.renderbuffer(framebuffer.color_read_buffer_index);
  return framebuffer.renderbuffer(is_depth_format_enum(format) || is_depthstencil_format_enum(format) ? BUFFER_DEPTH
                                                                                                      : BUFFER_STENCIL);
}

// The first of the three buffers that exists decides alone. Only a sample count given with the
// attachment matters, not that of the image.
bool read_attachment_has_rtt_samples(const gl_framebuffer& framebuffer) {
  for (buffer_index index : {framebuffer.color_read_buffer_index, BUFFER_DEPTH, BUFFER_STENCIL})
    if (framebuffer.renderbuffer(index)) return framebuffer.attachments[index].num_samples > 0;
  return false;
}

// Returns GL_NONE once read_buffer_format has recorded an error. Integer buffers need the integer
// form of the components, so GL_RGBA becomes GL_RGBA_INTEGER.
GLenum get_color_read_format(gl_context& ctx, gl_framebuffer* framebuffer, const char* caller) {
  const pipe_format format = read_buffer_format(ctx, framebuffer, "FORMAT", caller);
  if (format == PIPE_FORMAT_NONE) return GL_NONE;
  const GLenum components = preferred_components(format);
  return format_is_integer(format) ? plain_format_to_integer(components) : components;
}

GLenum get_color_read_type(gl_context& ctx, gl_framebuffer* framebuffer, const char* caller) {
  const pipe_format format = read_buffer_format(ctx, framebuffer, "TYPE", caller);
  return format == PIPE_FORMAT_NONE ? GL_NONE : _vorl_uncompressed_format_to_type_and_comps(format);
}

}  // namespace brelind
