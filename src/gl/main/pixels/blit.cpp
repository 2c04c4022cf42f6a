// The checks of glBlitFramebuffer and glBlitNamedFramebuffer.

#include "gl/state_tracker/blit.h"

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/window_framebuffer.h"

namespace brelind {
namespace {

// Lengths are taken in 64 bits because the difference of two GLint can overflow 32. The sign is
// dropped, so a mirrored rectangle matches: 0 to 10 and 10 to 0 are both 10 long.
bool same_size(const blit_rect& a, const blit_rect& b) {
  const auto length = [](int64_t from, int64_t to) { return std::abs(to - from); };
  return length(a.x0, a.x1) == length(b.x0, b.x1) && length(a.y0, a.y1) == length(b.y0, b.y1);
}

// Two different renderbuffers can still be views of one texture, so the texture image and layer
// are compared as well.
bool same_image(const gl_renderbuffer& a, const gl_renderbuffer& b) {
  return &a == &b || (a.tex_image && a.tex_image == b.tex_image && a.rtt.layer == b.rtt.layer);
}

// Each check records the error of the first rule that is broken and returns false. arguments()
// looks at the request as given; buffers() must run after drop_missing_buffers, because it uses
// the renderbuffers without testing them for null. The request is held by reference, so the
// trimmed mask is seen here.
class blit_checks {
 public:
  blit_checks(gl_context& ctx, const blit_request& blit, const char* caller)
      : ctx_(ctx), blit_(blit), caller_(caller) {}

  bool arguments() const {
    constexpr GLbitfield depth_stencil = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    const GLenum filter = blit_.filter;
    if (!blit_.read.is_complete() || !blit_.draw.is_complete())
      return refuse(ctx_, GL_INVALID_FRAMEBUFFER_OPERATION, "%s(incomplete draw/read buffers)", caller_);
    // The scaled resolve filters count as valid only with their extension; without it they are
    // refused here like an unknown enumerant.
    if (filter != GL_NEAREST && filter != GL_LINEAR && !is_scaled_resolve())
      return refuse(ctx_, GL_INVALID_ENUM, "%s(invalid filter %s)", caller_, gl_enum_name(filter));
    // A scaled resolve needs a multisampled source and a single-sampled destination.
    if (is_scaled_resolve() && (!read_samples() || draw_samples()))
      return refuse(ctx_, GL_INVALID_OPERATION, "%s(%s: invalid samples)", caller_, gl_enum_name(filter));
    if (blit_.mask & ~(GL_COLOR_BUFFER_BIT | depth_stencil))
      return refuse(ctx_, GL_INVALID_VALUE, "%s(invalid mask bits set)", caller_);
    // Missing buffers have not been dropped from the mask yet, so GL_LINEAR with the depth bit is
    // refused even where there is no depth buffer.
    if (blit_.mask & depth_stencil && filter != GL_NEAREST) return fail("depth/stencil requires GL_NEAREST filter");
    return samples();
  }

  // Those that the mask names exist on both sides.
  bool buffers() const {
    // A bit that is not set passes unchecked, and the first failure stops the chain, so at most
    // one error is recorded.
    return (!(blit_.mask & GL_COLOR_BUFFER_BIT) || color()) &&
           (!(blit_.mask & GL_STENCIL_BUFFER_BIT) || depth_or_stencil(BUFFER_STENCIL, "stencil")) &&
           (!(blit_.mask & GL_DEPTH_BUFFER_BIT) || depth_or_stencil(BUFFER_DEPTH, "depth"));
  }

 private:
  unsigned read_samples() const { return blit_.read.visual.samples; }
  unsigned draw_samples() const { return blit_.draw.visual.samples; }
  bool fail(const char* reason) const { return refuse(ctx_, GL_INVALID_OPERATION, "%s(%s)", caller_, reason); }

  bool is_scaled_resolve() const {
    return (blit_.filter == GL_SCALED_RESOLVE_FASTEST_EXT || blit_.filter == GL_SCALED_RESOLVE_NICEST_EXT) &&
           ctx_.has(gl_extension::EXT_framebuffer_multisample_blit_scaled);
  }

  bool samples() const {
    if (ctx_.is_es(30)) {
      if (draw_samples()) return fail("destination samples must be 0");
      // OpenGL ES wants identical coordinates here, not just equal sizes: a multisampled blit from
      // 0..10 to 5..15 fails, though the desktop rule below accepts it.
      return !read_samples() || blit_.src == blit_.dst || fail("bad src/dst multisample region");
    }
    // Only two multisampled sides have to agree: 4 samples to 0 passes, 4 to 8 fails.
    if (read_samples() && draw_samples() && read_samples() != draw_samples()) return fail("mismatched samples");
    return (!read_samples() && !draw_samples()) || is_scaled_resolve() || same_size(blit_.src, blit_.dst) ||
           fail("bad src/dst multisample region sizes");
  }

  bool color() const {
    // Formats that are not integer all give GL_NONE, so fixed-point and float buffers may be
    // mixed, while signed to unsigned integer is a mismatch.
    const auto integer_type = [](const gl_renderbuffer& buffer) {
      return format_is_integer(buffer.format) ? format_get_datatype(buffer.format) : GL_NONE;
    };
    // Unsized formats are made sized and sRGB ones linear before the comparison, so
    // GL_SRGB8_ALPHA8 and GL_RGBA8 count as equal.
    const auto resolve_format = [](const gl_renderbuffer& buffer) {
      return srgb_to_linear_format_enum(unsized_format_to_sized_enum(buffer.internal_format));
    };
    // Not null, since otherwise drop_missing_buffers would have cleared the colour bit.
    const gl_renderbuffer& source = *blit_.read.color_read_renderbuffer;
    for (const gl_renderbuffer* target :
         std::span(blit_.draw.color_draw_renderbuffers).first(blit_.draw.num_color_draw_buffers)) {
      // A draw buffer may have no renderbuffer behind it, and then there is nothing to compare.
      if (!target) continue;
      if (ctx_.is_es(30) && same_image(source, *target))
        return fail("source and destination color buffer cannot be the same");
      if (integer_type(source) != integer_type(*target)) return fail("color buffer datatypes mismatch");
      if (ctx_.is_es() && (read_samples() || draw_samples()) && resolve_format(source) != resolve_format(*target))
        return fail("bad src/dst multisample pixel formats");
    }
    // Integer values cannot be filtered. Looking at the source is enough, as each target has been
    // found to have the same integer type.
    return blit_.filter == GL_NEAREST || !integer_type(source) || fail("integer color type");
  }

  // The aspect that is not copied has to agree as well, if both sides have it.
  bool depth_or_stencil(buffer_index index, const char* name) const {
    // Both exist, because the mask bit is cleared when either side lacks the buffer.
    const gl_renderbuffer &source = *blit_.read.renderbuffer(index), &target = *blit_.draw.renderbuffer(index);
    if (ctx_.is_es(30) && same_image(source, target))
      return refuse(ctx_, GL_INVALID_OPERATION, "%s(source and destination %s buffer cannot be the same)", caller_,
                    name);
    const pipe_format a = source.format, b = target.format;
    const auto bits = [](pipe_format format, GLenum pname) { return _vorl_get_format_bits(format, pname); };
    const bool stencil_differs = bits(a, GL_STENCIL_BITS) != bits(b, GL_STENCIL_BITS);
    // Bit counts alone would let 32-bit fixed-point and 32-bit float depth pass as the same, so
    // the data type is compared too.
    const bool depth_differs =
        bits(a, GL_DEPTH_BITS) != bits(b, GL_DEPTH_BITS) || format_get_datatype(a) != format_get_datatype(b);
    if (index == BUFFER_STENCIL) {
      if (stencil_differs) return fail("stencil attachment format mismatch");
      // A stencil blit from a 24-bit depth with 8-bit stencil format to a stencil-only one passes,
      // because the target has no depth to disagree. To 32-bit float depth with 8-bit stencil it
      // fails.
      const bool both_have_depth = bits(a, GL_DEPTH_BITS) > 0 && bits(b, GL_DEPTH_BITS) > 0;
      return !(both_have_depth && depth_differs) || fail("stencil attachment depth format mismatch");
    }
    if (depth_differs) return fail("depth attachment format mismatch");
    // The mirror case: stencil bits matter for a depth blit only if both formats have some.
    const bool both_have_stencil = bits(a, GL_STENCIL_BITS) > 0 && bits(b, GL_STENCIL_BITS) > 0;
    return !(both_have_stencil && stencil_differs) || fail("depth attachment stencil bits mismatch");
  }

  gl_context& ctx_;
  const blit_request& blit_;
  const char* caller_;
};

// GL ignores a mask bit whose buffer is missing on either side, so this clears the bit and records
// no error.
void drop_missing_buffers(blit_request& blit) {
  const auto on_both_sides = [&](buffer_index index) {
    return blit.read.renderbuffer(index) && blit.draw.renderbuffer(index);
  };
  if (!blit.read.color_read_renderbuffer || !blit.draw.num_color_draw_buffers) blit.mask &= ~GL_COLOR_BUFFER_BIT;
  if (!on_both_sides(BUFFER_DEPTH)) blit.mask &= ~GL_DEPTH_BUFFER_BIT;
  if (!on_both_sides(BUFFER_STENCIL)) blit.mask &= ~GL_STENCIL_BUFFER_BIT;
}

void blit_framebuffer(gl_context& ctx, blit_request blit, validation form, const char* caller) {
  flush_vertices(ctx);
  // Completeness and the draw bounds are derived state, so they are refreshed before the checks
  // and the blit rely on them.
  installed_window_system_hooks.validate_winsys_framebuffers(ctx);
  update_draw_read_framebuffers(ctx, blit.read, blit.draw);
  update_draw_buffer_bounds(ctx.scissor, blit.draw);

  const blit_checks checks(ctx, blit, caller);
  if (form == validation::on && !checks.arguments()) return;
  drop_missing_buffers(blit);
  // The unchecked form skips the checks but still has missing buffers dropped. An empty mask ends
  // quietly with nothing copied.
  if ((form == validation::off || checks.buffers()) && blit.mask) st_blit_framebuffer(*ctx.st, ctx.scissor, blit);
}

}  // namespace

// `V` selects the checked or unchecked form when the command is instantiated; both share
// blit_framebuffer.
template <validation V>
void glBlitFramebuffer(GLint src_x0, GLint src_y0, GLint src_x1, GLint src_y1, GLint dst_x0, GLint dst_y0, GLint dst_x1,
                       GLint dst_y1, GLbitfield mask, GLenum filter) {
  gl_context& ctx = current_context();
  blit_framebuffer(ctx,
                   {*ctx.read_buffer,
                    *ctx.draw_buffer,
                    {src_x0, src_y0, src_x1, src_y1},
                    {dst_x0, dst_y0, dst_x1, dst_y1},
                    mask,
                    filter},
                   V, __func__);
}

template <validation V>
void glBlitNamedFramebuffer(GLuint read_name, GLuint draw_name, GLint src_x0, GLint src_y0, GLint src_x1, GLint src_y1,
                            GLint dst_x0, GLint dst_y0, GLint dst_x1, GLint dst_y1, GLbitfield mask, GLenum filter) {
  gl_context& ctx = current_context();
  // Name 0 is the window system's framebuffer of that role; the unchecked form reports no unknown name.
  const auto find = [&, caller = __func__](GLuint name, gl_framebuffer* window) {
    if (!name) return window;
    return V == validation::on ? lookup_framebuffer_err(ctx, name, caller) : lookup_framebuffer(ctx, name);
  };
  // The read name is resolved first, so if both names are unknown only that one is looked up.
  gl_framebuffer* read = find(read_name, ctx.winsys_read_buffer.get());
  if (!read) return;
  gl_framebuffer* draw = find(draw_name, ctx.winsys_draw_buffer.get());
  if (!draw) return;
  blit_framebuffer(ctx,
                   {*read, *draw, {src_x0, src_y0, src_x1, src_y1}, {dst_x0, dst_y0, dst_x1, dst_y1}, mask, filter}, V,
                   __func__);
}

}  // namespace brelind
