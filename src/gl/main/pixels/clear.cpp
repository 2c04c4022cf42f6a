// glClear, glClearBuffer and the colour that they clear to.

#include "gl/state_tracker/clear.h"

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/textures/texture_state.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// False after recording an error.
bool prepare_draw_framebuffer(gl_context& ctx, const char* caller) {
  flush_vertices(ctx);
  // Completeness is judged only after pending framebuffer changes have been taken in.
  update_framebuffers_if_dirty(ctx);
  return ctx.draw_buffer->is_complete() ||
         refuse(ctx, GL_INVALID_FRAMEBUFFER_OPERATION, "%s(incomplete framebuffer)", caller);
}

bool has_writable_channel(const gl_context& ctx, unsigned draw_buffer) {
  const gl_renderbuffer* buffer = ctx.draw_buffer->color_draw_renderbuffers[draw_buffer];
  // A mask bit counts only if the format has that channel: with just alpha enabled, a buffer
  // without alpha has nothing to write. A draw buffer without a renderbuffer gives false.
  for (const unsigned channel : set_bits(extract_bits(ctx.color.color_mask, 4 * draw_buffer, 4)))
    if (buffer && format_has_color_component(buffer->format, channel)) return true;
  return false;
}

// As a mask of buffer_index, those of the named buffers that exist and may be written.
uint32_t writable_buffers(const gl_context& ctx, GLbitfield mask) {
  const gl_framebuffer& framebuffer = *ctx.draw_buffer;
  uint32_t buffers = 0;
  // Skips a buffer that the framebuffer does not have, so callers may look up each one in the
  // result without a null test.
  const auto add = [&](bool wanted, buffer_index index) {
    if (wanted && framebuffer.renderbuffer(index)) buffers |= buffer_bit(index);
  };
  for (unsigned i = 0; mask & GL_COLOR_BUFFER_BIT && i < framebuffer.num_color_draw_buffers; ++i)
    add(has_writable_channel(ctx, i), framebuffer.color_draw_buffer_indexes[i]);
  // Depth is left out while its write mask is off. Stencil below is added whatever its write mask.
  add(mask & GL_DEPTH_BUFFER_BIT && ctx.depth.write_mask, BUFFER_DEPTH);
  add(mask & GL_STENCIL_BUFFER_BIT, BUFFER_STENCIL);
  add(mask & GL_ACCUM_BUFFER_BIT, BUFFER_ACCUM);
  return buffers;
}

uint32_t make_color_buffer_mask(const gl_context& ctx, unsigned draw_buffer) {
  const gl_framebuffer& framebuffer = *ctx.draw_buffer;
  // An enumerant such as GL_FRONT_AND_BACK is draw buffer 0 and has been spread over several of the indexes.
  const GLenum first = framebuffer.color_draw_buffer[0];
  // Draw buffer 0 then stands for all the buffers it was spread over, and a higher index clears
  // nothing.
  if (first >= GL_FRONT && first <= GL_FRONT_AND_BACK && framebuffer.color_draw_buffer[1] == GL_NONE)
    return draw_buffer == 0 ? writable_buffers(ctx, GL_COLOR_BUFFER_BIT) : 0;
  // An index that is allowed but not in use is no error; it just gives an empty mask.
  if (draw_buffer >= framebuffer.num_color_draw_buffers || !has_writable_channel(ctx, draw_buffer)) return 0;
  return buffer_bit(framebuffer.color_draw_buffer_indexes[draw_buffer]);
}

// Points into the caller's arguments, so it must not outlive the command.
struct clear_values {
  GLenum other_buffer;  // the one besides GL_COLOR that the command accepts, if any
  const void* color;    // null when it does not accept that
  const GLfloat* depth;
  const GLint* stencil;
};

// The pointer's type picks the overload and so the buffers a command takes: GL_COLOR for each,
// plus GL_STENCIL for GLint and GL_DEPTH for GLfloat. For GLuint the second choice just repeats
// GL_COLOR.
clear_values values_of(const GLint* value) { return {GL_STENCIL, value, nullptr, value}; }
clear_values values_of(const GLuint* value) { return {GL_COLOR, value, nullptr, nullptr}; }
clear_values values_of(const GLfloat* value) { return {GL_DEPTH, value, value, nullptr}; }

void clear_buffer(GLenum buffer, GLint draw_buffer, const clear_values& values, const char* caller) {
  gl_context& ctx = current_context();
  // glClearBufferfi looks at the framebuffer last, the others first.
  const bool is_depth_stencil = values.other_buffer == GL_DEPTH_STENCIL;
  flush_vertices(ctx);
  // Another context may change the images of shared textures attached here, until the clear is done.
  const texture_read_lock images(ctx);
  if (!is_depth_stencil && !prepare_draw_framebuffer(ctx, caller)) return;
  // GL_DEPTH given to glClearBufferuiv matches neither choice and fails. GL_COLOR fails only for
  // glClearBufferfi, which has no colour to offer.
  if (buffer != values.other_buffer && (buffer != GL_COLOR || is_depth_stencil))
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(buffer=%s)", caller, gl_enum_name(buffer));
  // The cast turns a negative index into a large one, so -1 fails the same test. Depth and stencil
  // accept only 0.
  if (unsigned(draw_buffer) >= (buffer == GL_COLOR ? ctx.consts.max_draw_buffers : 1))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(drawbuffer=%d)", caller, draw_buffer);
  // Discard is looked at after the argument checks, so bad arguments are reported even while
  // nothing would be drawn.
  if (ctx.rasterizer.discard || (is_depth_stencil && !prepare_draw_framebuffer(ctx, caller))) return;

  const uint32_t buffers = buffer == GL_COLOR ? make_color_buffer_mask(ctx, draw_buffer)
                                              : writable_buffers(ctx, (values.depth ? GL_DEPTH_BUFFER_BIT : 0) |
                                                                          (values.stencil ? GL_STENCIL_BUFFER_BIT : 0));
  if (!buffers) return;

  // st_clear takes its values from the context, so the command's values are put there for the
  // duration of the call. The old ones are copied before that and put back on leaving the
  // function.
  const scope_exit restore([&ctx, color = ctx.color.clear_color, depth = ctx.depth.clear, stencil = ctx.stencil.clear] {
    ctx.color.clear_color = color;
    ctx.depth.clear = depth;
    ctx.stencil.clear = stencil;
  });
  // Copies four components as raw bits, which keeps integers intact. It must stay limited to
  // GL_COLOR, since for depth or stencil the caller passes a single value.
  if (buffer == GL_COLOR) ctx.color.clear_color = load_unaligned<vec4f>(values.color);
  // For GL_COLOR the mask holds colour buffers only, so the depth and stencil pointers, which may
  // be null, are not followed.
  if (buffers & buffer_bit(BUFFER_STENCIL)) ctx.stencil.clear = *values.stencil;
  if (buffers & buffer_bit(BUFFER_DEPTH)) {
    // On desktop GL a float depth buffer takes the value unclamped: 2.0 stays 2.0 there and
    // becomes 1.0 otherwise.
    const bool is_float = is_float_depth_format_enum(ctx.draw_buffer->renderbuffer(BUFFER_DEPTH)->internal_format);
    ctx.depth.clear = is_float && ctx.is_desktop() ? *values.depth : clamp_unit(*values.depth);
  }
  st_clear(ctx, buffers);
}

// Works by binding the named framebuffer for drawing, running the ordinary command and binding the
// old one again. Name 0 means the window system's draw framebuffer.
void clear_named_buffer(GLuint name, GLenum buffer, GLint draw_buffer, const clear_values& values, const char* caller) {
  gl_context& ctx = current_context();
  gl_framebuffer* framebuffer = name ? lookup_framebuffer_err(ctx, name, caller) : ctx.winsys_draw_buffer.get();
  if (!framebuffer) return;
  // A counted reference, so the previous framebuffer stays alive while it is not bound.
  const ref<gl_framebuffer> bound = ctx.draw_buffer;
  bind_framebuffers(ctx, *framebuffer, *ctx.read_buffer);
  // Runs on each way out, including when clear_buffer stops at an error.
  const scope_exit rebind([&] { bind_framebuffers(ctx, *bound, *ctx.read_buffer); });
  clear_buffer(buffer, draw_buffer, values, caller);
}

// Integers are kept as their bits.
template <class T>
void set_clear_color(std::array<T, 4> color) {
  gl_context& ctx = current_context();
  ctx.changed_attrib_groups |= GL_COLOR_BUFFER_BIT;
  ctx.color.clear_color = std::bit_cast<vec4f>(color);
}

}  // namespace

void glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { set_clear_color(std::array{r, g, b, a}); }
// The integer 1 is stored as the bit pattern 0x00000001, not as 1.0f; it has to be read back as an
// integer.
void glClearColorIiEXT(GLint r, GLint g, GLint b, GLint a) { set_clear_color(std::array{r, g, b, a}); }
void glClearColorIuiEXT(GLuint r, GLuint g, GLuint b, GLuint a) { set_clear_color(std::array{r, g, b, a}); }

void glClearIndex(GLfloat index) {
  gl_context& ctx = current_context();
  ctx.changed_attrib_groups |= GL_COLOR_BUFFER_BIT;
  // Going through int64_t gives negative values a defined result: -1 becomes 4294967295. NaN and
  // values of 2^32 or more in size fail the test and give 0.
  ctx.color.clear_index = std::abs(index) < 0x1p32f ? GLuint(int64_t(index)) : 0;
}

template <validation V>
void glClear(GLbitfield mask) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (mask & ~(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_ACCUM_BUFFER_BIT))
      return gl_record_error(ctx, GL_INVALID_VALUE, "glClear(0x%x)", mask);
    // The accumulation buffer exists only in the compatibility profile.
    if (mask & GL_ACCUM_BUFFER_BIT && !ctx.is_compat())
      return gl_record_error(ctx, GL_INVALID_VALUE, "glClear(GL_ACCUM_BUFFER_BIT)");
  }
  flush_vertices(ctx);
  // Held until st_clear returns, as the attached images may belong to textures shared with other
  // contexts.
  const texture_read_lock images(ctx);
  // An incomplete framebuffer is reported even with discard on. In selection or feedback mode
  // nothing is cleared.
  if (prepare_draw_framebuffer(ctx, __func__) && !ctx.rasterizer.discard && ctx.render_mode == GL_RENDER)
    st_clear(ctx, writable_buffers(ctx, mask));
}

// `V` is not consulted here or in the next three commands: clear_buffer checks its arguments in
// both forms.
template <validation V>
void glClearBufferiv(GLenum buffer, GLint draw_buffer, const GLint* value) {
  clear_buffer(buffer, draw_buffer, values_of(value), __func__);
}
template <validation V>
void glClearBufferuiv(GLenum buffer, GLint draw_buffer, const GLuint* value) {
  clear_buffer(buffer, draw_buffer, values_of(value), __func__);
}
template <validation V>
void glClearBufferfv(GLenum buffer, GLint draw_buffer, const GLfloat* value) {
  clear_buffer(buffer, draw_buffer, values_of(value), __func__);
}
template <validation V>
void glClearBufferfi(GLenum buffer, GLint draw_buffer, GLfloat depth, GLint stencil) {
  // The addresses of the parameters stay valid because clear_buffer finishes with them before it
  // returns.
  clear_buffer(buffer, draw_buffer, {GL_DEPTH_STENCIL, nullptr, &depth, &stencil}, __func__);
}

void glClearNamedFramebufferiv(GLuint framebuffer, GLenum buffer, GLint draw_buffer, const GLint* value) {
  clear_named_buffer(framebuffer, buffer, draw_buffer, values_of(value), __func__);
}
void glClearNamedFramebufferuiv(GLuint framebuffer, GLenum buffer, GLint draw_buffer, const GLuint* value) {
  clear_named_buffer(framebuffer, buffer, draw_buffer, values_of(value), __func__);
}
void glClearNamedFramebufferfv(GLuint framebuffer, GLenum buffer, GLint draw_buffer, const GLfloat* value) {
  clear_named_buffer(framebuffer, buffer, draw_buffer, values_of(value), __func__);
}
void glClearNamedFramebufferfi(GLuint framebuffer, GLenum buffer, GLint draw_buffer, GLfloat depth, GLint stencil) {
  clear_named_buffer(framebuffer, buffer, draw_buffer, {GL_DEPTH_STENCIL, nullptr, &depth, &stencil}, __func__);
}

}  // namespace brelind
