/*
 * Carries out glAccum and the clearing of the accumulation buffer on the CPU, in mapped memory.
 * Both commands build an accum_region, which works out the draw bounds and maps that part of the
 * buffer, and then run one operation over its rows. Values are signed 16-bit integers per channel;
 * colours are unpacked to floats and scaled on the way in and out. Callers must make sure that the
 * accumulation renderbuffer exists before they build a region.
 */
#include "gl/main/pixels/accum.h"

#include <cmath>

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/objects/query_commands.h"
#include "gl/pixels/mapped_renderbuffer.h"
#include "gl/records/context/context.h"
#include "gl/records/objects/query.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

// The buffer is always PIPE_FORMAT_R16G16B16A16_SNORM.
using accum_pixel = std::array<int16_t, 4>;
// The stored value of 1.0, which is 32767.
constexpr float accum_one = INT16_MAX;

// Toward zero. What overflows is undefined in GL, and wraps here.
int16_t narrow(float value) { return std::abs(value) < 0x1p31f ? int16_t(int32_t(value)) : 0; }

// The clear value is spread over the whole range of the channel, so that -1 becomes its lowest value.
int16_t clear_value(float value) { return int16_t((int32_t(value * float(UINT16_MAX)) - 1) / 2); }

// Null if the framebuffer has no such buffer; ctx.draw_buffer itself must be set.
gl_renderbuffer* accum_renderbuffer(const gl_context& ctx) { return ctx.draw_buffer->renderbuffer(BUFFER_ACCUM); }

// The part of the accumulation buffer that lies within the draw bounds, mapped. A region whose buffer is not the
// one format that accumulation works in, or that cannot be mapped, is left alone.
class accum_region {
 public:
  explicit accum_region(gl_context& ctx)
      : ctx_(ctx),
        framebuffer_(*ctx.draw_buffer),
        rect_(bounds(ctx)),
        mapping_(ctx, framebuffer_, rect_.width > 0 && rect_.height > 0 ? accum_renderbuffer(ctx) : nullptr, rect_,
                 GL_MAP_READ_BIT | GL_MAP_WRITE_BIT) {
    // Empty bounds map nothing on purpose and are no error. Only a failed mapping of a real area
    // is reported.
    if (rect_.width > 0 && rect_.height > 0 && !mapping_) gl_record_error(ctx, GL_OUT_OF_MEMORY, "glAccum");
  }

  bool has_accum_format() const { return accum_renderbuffer(ctx_)->format == PIPE_FORMAT_R16G16B16A16_SNORM; }

  // Replaces each value by `function(value, channel)`.
  template <class Function>
  void transform(Function function) const {
    if (!has_accum_format()) return;
    // Without a mapping the loop ends before its first row.
    for (GLsizei y = 0; mapping_ && y < rect_.height; ++y)
      for (accum_pixel& pixel : row(y))
        for (unsigned c = 0; c < 4; ++c) pixel[c] = function(pixel[c], c);
  }

  // With `keep` the scaled colours are added to what is there (GL_ACCUM), otherwise they replace
  // it (GL_LOAD).
  void accumulate(float factor, bool keep) const {
    gl_renderbuffer* source = framebuffer_.color_read_renderbuffer;
    if (!mapping_ || !source || !has_accum_format()) return;
    const mapped_renderbuffer_rect rows(ctx_, framebuffer_, source, rect_, GL_MAP_READ_BIT);
    if (!rows) return gl_record_error(ctx_, GL_OUT_OF_MEMORY, "glAccum");
    // A colour of 1.0 with a factor of 0.5 gives 16383.5, which narrow cuts to 16383.
    const float scale = factor * accum_one;
    std::vector<vec4f> colors(rect_.width);
    for (GLsizei y = 0; y < rect_.height; ++y) {
      // The linear twin of the format makes the unpacking take sRGB values as stored, without
      // decoding them.
      format_unpack_rgba(format_to_linear(source->format), colors.data(), rows.row(y), rect_.width);
      for (GLsizei x = 0; x < rect_.width; ++x)
        for (unsigned c = 0; c < 4; ++c) row(y)[x][c] = (keep ? row(y)[x][c] : 0) + narrow(colors[x][c] * scale);
    }
  }

  void return_to(unsigned draw_buffer, float factor) const {
    gl_renderbuffer* target = framebuffer_.color_draw_renderbuffers[draw_buffer];
    if (!mapping_ || !target || !has_accum_format()) return;
    // Each draw buffer has 4 bits in the mask, so buffer 2 uses bits 8 to 11.
    const uint32_t channels = extract_bits(ctx_.color.color_mask, 4 * draw_buffer, 4);
    // Whole pixels are packed below, so with a channel masked off the old pixels must be read
    // first and that channel written back. With all four enabled, every value is overwritten and
    // no read is needed.
    const bool is_masked = channels != bit_mask(4);
    const mapped_renderbuffer_rect rows(ctx_, framebuffer_, target, rect_,
                                        GL_MAP_WRITE_BIT | (is_masked ? GL_MAP_READ_BIT : 0));
    if (!rows) return gl_record_error(ctx_, GL_OUT_OF_MEMORY, "glAccum");
    const pipe_format format = format_to_linear(target->format);
    const float scale = factor / accum_one;
    std::vector<vec4f> colors(rect_.width);
    for (GLsizei y = 0; y < rect_.height; ++y) {
      if (is_masked) format_unpack_rgba(format, colors.data(), rows.row(y), rect_.width);
      for (GLsizei x = 0; x < rect_.width; ++x)
        for (const unsigned c : set_bits(channels)) colors[x][c] = row(y)[x][c] * scale;
      format_pack_rgba(format, rows.row(y), colors.data(), rect_.width);
    }
    target->defined = true;
  }

 private:
  // The framebuffer's limits are brought up to date with the scissor before they are read. The
  // width or height may come out as 0, which the constructor tests for.
  static pixel_rect bounds(gl_context& ctx) {
    gl_framebuffer& framebuffer = *ctx.draw_buffer;
    update_draw_buffer_bounds(ctx.scissor, framebuffer);
    return {framebuffer.xmin, framebuffer.ymin, framebuffer.xmax - framebuffer.xmin,
            framebuffer.ymax - framebuffer.ymin};
  }

  // The cast holds only for the 16-bit four-channel format, so the operations check
  // has_accum_format before they ask for a row.
  std::span<accum_pixel> row(GLsizei y) const {
    return {reinterpret_cast<accum_pixel*>(mapping_.row(y)), size_t(rect_.width)};
  }

  gl_context& ctx_;
  const gl_framebuffer& framebuffer_;
  // Must stay declared before mapping_, which is built from it.
  pixel_rect rect_;
  mapped_renderbuffer_rect mapping_;
};

}  // namespace

void clear_accum_buffer(gl_context& ctx) {
  if (!ctx.draw_buffer || !accum_renderbuffer(ctx)) return;
  const accum_region region(ctx);
  if (!region.has_accum_format()) return gl_warning(&ctx, "unexpected accum buffer type");
  // The old value is ignored. A clear value of 1 gives (65535 - 1) / 2 = 32767, -1 gives (-65535 -
  // 1) / 2 = -32768, and 0 gives -1 / 2 = 0.
  region.transform([&](int16_t, unsigned c) { return clear_value(ctx.accum.clear_color[c]); });
}

void glClearAccum(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
  gl_context& ctx = current_context();
  vec4f color{red, green, blue, alpha};
  // Clamps to -1 to 1. The comparison is false for NaN, which therefore becomes -1.
  for (float& value : color) value = value > -1 ? std::min(value, 1.0f) : -1;
  if (std::exchange(ctx.accum.clear_color, color) != color) ctx.changed_attrib_groups |= GL_ACCUM_BUFFER_BIT;
}

void glAccum(GLenum op, GLfloat value) {
  gl_context& ctx = current_context();
  flush_vertices(ctx);
  // The five operations have consecutive values, so a range test covers them.
  if (op < GL_ACCUM || op > GL_ADD) return gl_record_error(ctx, GL_INVALID_ENUM, "glAccum(op)");
  if (!ctx.draw_buffer->visual.accum_red_bits)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glAccum(no accum buffer)");
  if (ctx.draw_buffer != ctx.read_buffer)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glAccum(different read/draw buffers)");
  if (ctx.new_state) update_state(ctx);
  if (!ctx.draw_buffer->is_complete())
    return gl_record_error(ctx, GL_INVALID_FRAMEBUFFER_OPERATION, "glAccum(incomplete framebuffer)");
  if (ctx.rasterizer.discard || ctx.render_mode != GL_RENDER) return;
  if (!accum_renderbuffer(ctx)) return gl_warning(&ctx, "Calling glAccum() without an accumulation buffer");
  if (!check_conditional_render(ctx)) return;

  // Queued bitmaps have to reach the colour buffer before it is read or overwritten here.
  flush_bitmap_cache(ctx);
  const accum_region region(ctx);
  switch (op) {
    case GL_ACCUM:
    case GL_LOAD: return region.accumulate(value, op == GL_ACCUM);
    case GL_ADD: return region.transform([bias = narrow(value * accum_one)](int16_t v, unsigned) { return v + bias; });
    case GL_MULT: return region.transform([&](int16_t v, unsigned) { return narrow(v * value); });
    // Only GL_RETURN is left after the range test. It changes the colour buffers, so pixels cached
    // for reading back would be stale.
    default:
      st_invalidate_readpix_cache(ctx);
      for (unsigned i = 0; i < ctx.draw_buffer->num_color_draw_buffers; ++i) region.return_to(i, value);
  }
}

}  // namespace brelind
