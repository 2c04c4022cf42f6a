/*
 * Turns one validated framebuffer blit into a driver blit for each buffer pair. The rectangles,
 * scissor, filter and render condition are worked out once into a pipe_blit_info, in the driver's
 * row order. Each color, depth or stencil copy then takes its own copy of that record and fills in
 * the two images and the channel mask. Anything the state tracker holds back has to be settled
 * before the first copy.
 */
#include "gl/state_tracker/blit.h"

#include <algorithm>

#include "gl/formats/pixel_types.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// The driver's rows run from the top of a framebuffer that is flipped.
blit_rect in_driver_rows(blit_rect rect, const gl_framebuffer& framebuffer) {
  // These are edges, not row numbers, so no 1 is subtracted: with height 100, edges 10 and 30
  // become 90 and 70. The result runs backward, which callers must put right.
  if (framebuffer.flip_y) {
    rect.y0 = framebuffer.height - rect.y0;
    rect.y1 = framebuffer.height - rect.y1;
  }
  return rect;
}

// Only the source may run backward.
void orient(GLint& src0, GLint& src1, GLint& dst0, GLint& dst1) {
  // Swapping both pairs keeps the mirroring: source 0 to 10 onto destination 20 to 10 becomes
  // source 10 to 0 onto 10 to 20.
  if (dst0 < dst1) return;
  std::swap(src0, src1);
  std::swap(dst0, dst1);
}

// The subtraction is done in 64 bits because corners at both ends of the GLint range would
// overflow it in 32.
bool fits_box(const blit_rect& rect) {
  return std::max(std::abs(int64_t{rect.x1} - rect.x0), std::abs(int64_t{rect.y1} - rect.y0)) <= INT32_MAX;
}

// Clipping would round the ratio of the two rectangles, so they are passed whole, with a scissor for what is visible.
bool set_rectangles(const blit_request& request, pipe_blit_info& blit) {
  const gl_framebuffer &read = request.read, &draw = request.draw;
  blit_rect visible_src = request.src, visible = request.dst;
  if (!clip_blit({0, 0, GLint(read.width), GLint(read.height)}, {draw.xmin, draw.ymin, draw.xmax, draw.ymax},
                 visible_src, visible))
    return false;

  // If either rectangle is too large for a box, both clipped ones are used, since a whole one
  // paired with a clipped one would change the scale.
  const bool whole = fits_box(request.src) && fits_box(request.dst);
  blit_rect src = in_driver_rows(whole ? request.src : visible_src, read);
  blit_rect dst = in_driver_rows(whole ? request.dst : visible, draw);
  orient(src.x0, src.x1, dst.x0, dst.x1);
  orient(src.y0, src.y1, dst.y0, dst.y1);
  blit.src.box = box_2d(src.x0, src.y0, src.x1 - src.x0, src.y1 - src.y0);
  blit.dst.box = box_2d(dst.x0, dst.y0, dst.x1 - dst.x0, dst.y1 - dst.y0);

  blit.scissor_enable = visible != request.dst;
  if (blit.scissor_enable) {
    // A flip or a mirrored destination may have reversed the edges, while a scissor needs its
    // minimum first.
    const auto [x0, y0, x1, y1] = in_driver_rows(visible, draw);
    blit.scissor = {uint16_t(std::min(x0, x1)), uint16_t(std::min(y0, y1)), uint16_t(std::max(x0, x1)),
                    uint16_t(std::max(y0, y1))};
  }
  return true;
}

// Sets only the z of the box, so the rectangle already there stays. The surface pointer has to be
// read after the update, which may change it. False means that there is no surface and the buffer
// is to be skipped.
bool set_image(gl_context& ctx, pipe_blit_region& region, gl_renderbuffer& renderbuffer) {
  installed_object_hooks.update_renderbuffer_surface(ctx, renderbuffer);
  const pipe_surface* surface = renderbuffer.surface;
  if (!surface) return false;
  region.resource = surface->texture;
  region.level = surface->u.tex.level;
  region.format = surface->format;
  region.box.z = surface->u.tex.first_layer;
  return true;
}

// A channel that the source's base format lacks may still be stored, with any value.
void set_missing_channels(pipe_blit_info& blit, GLenum source_base, GLenum target_base) {
  blit.swizzle_enable = false;
  if (source_base == target_base) return;
  const swizzle4 source = compute_component_mapping(source_base, GL_RGBA);
  for (unsigned c = 0; c < 4; ++c) {
    const bool is_constant = source[c] > FORMAT_SWIZZLE_W;
    // Only constants are taken from the mapping; a channel that the source has keeps its own
    // place. A GL_RGB source whose alpha maps to a constant gives x, y, z and that constant.
    blit.swizzle[c] = format_swizzle(is_constant ? source[c] : c);
    blit.swizzle_enable |= is_constant;
  }
}

// `blit` is taken by value, so the image, mask and swizzle of one buffer do not reach the next. An
// empty mask or a missing buffer makes this do nothing.
void blit_buffer(st_context& st, pipe_blit_info blit, gl_renderbuffer* source, gl_renderbuffer* target, uint32_t mask) {
  if (!mask || !source || !target || !set_image(*st.ctx, blit.src, *source) || !set_image(*st.ctx, blit.dst, *target))
    return;
  blit.mask = mask;
  if (mask == PIPE_MASK_RGBA) set_missing_channels(blit, source->base_format, target->base_format);
  st.pipe->blit(st.pipe, blit);
  target->defined = true;
}

}  // namespace

void st_blit_framebuffer(st_context& st, const scissor_state& scissor, const blit_request& request) {
  // Bitmaps still waiting have to be drawn before the blit reads or covers their pixels, and a
  // cached readback may hold pixels that the blit replaces.
  flush_bitmap_cache(*st.ctx);
  st_invalidate_readpix_cache(*st.ctx);

  const gl_framebuffer &read = request.read, &draw = request.draw;
  pipe_blit_info blit{};
  if (!set_rectangles(request, blit)) return;
  blit.filter = request.filter == GL_NEAREST ? PIPE_TEX_FILTER_NEAREST : PIPE_TEX_FILTER_LINEAR;
  blit.render_condition_enable = st.screen->caps.conditional_render;
  if (!draw.is_window_system()) st_window_rectangles_to_blit(scissor, blit);

  for (unsigned i = 0; request.mask & GL_COLOR_BUFFER_BIT && i < draw.num_color_draw_buffers; ++i)
    blit_buffer(st, blit, read.color_read_renderbuffer, draw.color_draw_renderbuffers[i], PIPE_MASK_RGBA);

  uint32_t depth = request.mask & GL_DEPTH_BUFFER_BIT ? PIPE_MASK_Z : 0u;
  uint32_t stencil = request.mask & GL_STENCIL_BUFFER_BIT ? PIPE_MASK_S : 0u;
  // A packed depth and stencil image is copied once with both masks; the exchange leaves `stencil`
  // 0, so the second call below returns at once. Stencil asked for alone still goes through that
  // call.
  if (depth && depth_stencil_same_image(read) && depth_stencil_same_image(draw)) depth |= std::exchange(stencil, 0);
  blit_buffer(st, blit, read.renderbuffer(BUFFER_DEPTH), draw.renderbuffer(BUFFER_DEPTH), depth);
  blit_buffer(st, blit, read.renderbuffer(BUFFER_STENCIL), draw.renderbuffer(BUFFER_STENCIL), stencil);
}

}  // namespace brelind
