// The atoms of where drawing goes: the framebuffer, viewports, scissor boxes and window rectangles.
#include "gl/records/framebuffers/framebuffer.h"

#include <algorithm>

#include "gl/records/context/context.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Shrinks the state to what the renderbuffer covers, and returns its surface.
pipe_surface* attach(gl_context& ctx, gl_renderbuffer* renderbuffer, pipe_framebuffer_state& state) {
  // A missing renderbuffer, or one without a texture or surface, leaves the state untouched. The
  // surface is read after the update, which may have replaced it.
  if (!renderbuffer || !renderbuffer->texture) return nullptr;
  installed_object_hooks.update_renderbuffer_surface(ctx, *renderbuffer);
  pipe_surface* surface = renderbuffer->surface;
  if (!surface) return nullptr;
  // Attachments of different sizes leave their common area: 100x100 and 80x120 give 80x100.
  state.width = std::min(state.width, surface->width);
  state.height = std::min(state.height, surface->height);
  // Two views set the bits 0b11; the masks of the attachments are merged.
  state.view_mask |= uint8_t(bit_mask(renderbuffer->rtt.num_views));
  renderbuffer->defined = true;
  return surface;
}

pipe_scissor_state translate_scissor(const st_context& st, unsigned index) {
  const gl_framebuffer& framebuffer = *st.ctx->draw_buffer;
  const auto width = uint16_t(framebuffer.geometric_width()), height = uint16_t(framebuffer.geometric_height());
  // A viewport whose own scissor is off still needs a box, as the boxes are sent together, so it
  // gets the whole framebuffer.
  if (!(st.ctx->scissor.enabled & bit(index))) return {0, 0, width, height};

  pipe_scissor_state box = st_scissor_box(st.ctx->scissor.rects[index]);
  box.maxx = std::min(box.maxx, width);
  box.maxy = std::min(box.maxy, height);
  // An empty box is returned before the flip. Past this check miny < maxy <= height holds, so the
  // subtractions below cannot wrap around in 16 bits.
  if (box.minx >= box.maxx || box.miny >= box.maxy) return {};
  // The edges swap roles when mirrored: at height 100, rows 10 to 30 become 70 to 90.
  if (framebuffer.flip_y) return {box.minx, uint16_t(height - box.maxy), box.maxx, uint16_t(height - box.miny)};
  return box;
}

std::span<const scissor_rect> window_rectangles(const scissor_state& scissor) {
  return {scissor.window_rects.data(), scissor.num_window_rects};
}

}  // namespace

// Adds in 64 bits because x plus width can exceed a 32-bit integer, then clamps to what a scissor
// can hold. x = -10 with width 50 gives 0 to 40, so the part left of the origin is cut off and not
// shifted.
pipe_scissor_state st_scissor_box(const scissor_rect& rect) {
  const auto edge = [](int64_t position) { return uint16_t(std::clamp<int64_t>(position, 0, UINT16_MAX)); };
  return {edge(rect.x), edge(rect.y), edge(int64_t{rect.x} + rect.width), edge(int64_t{rect.y} + rect.height)};
}

// Begins with the framebuffer's own geometry, which attach then shrinks for each surface. The
// summary in st.framebuffer is taken after that; the viewport, blend and sample atoms read it, so
// they need this one to have run first.
void st_update_framebuffer_state(st_context& st) {
  gl_context& ctx = *st.ctx;
  gl_framebuffer& framebuffer = *ctx.draw_buffer;
  pipe_framebuffer_state state{.width = uint16_t(framebuffer.geometric_width()),
                               .height = uint16_t(framebuffer.geometric_height()),
                               .layers = uint16_t(framebuffer.geometric_layers()),
                               .samples = uint8_t(framebuffer.geometric_samples()),
                               .resolve = framebuffer.resolve};
  for (unsigned i = 0; i < framebuffer.num_color_draw_buffers; ++i) {
    state.cbufs[i] = ref(attach(ctx, framebuffer.renderbuffer(framebuffer.color_draw_buffer_indexes[i]), state));
    // Counts up to the last surface and not the number of them: with surfaces at 0 and 2 the count
    // is 3, and slot 1 stays null.
    if (state.cbufs[i]) state.nr_cbufs = uint8_t(i + 1);
  }
  // The stencil buffer gets a surface even beside a depth buffer: clears and pixel transfers go by it.
  pipe_surface* stencil = attach(ctx, framebuffer.renderbuffer(BUFFER_STENCIL), state);
  pipe_surface* depth = attach(ctx, framebuffer.renderbuffer(BUFFER_DEPTH), state);
  // The depth surface wins when both exist; the stencil one is used when it stands alone.
  state.zsbuf = ref(depth ? depth : stencil);

  st.cso->bind_framebuffer(state);
  st.framebuffer = {.width = state.width,
                    .height = state.height,
                    .samples = util_framebuffer_sample_count(state),
                    .layers = util_framebuffer_layer_count(state),
                    .color_buffers = state.nr_cbufs,
                    .flipped = framebuffer.flip_y};
}

void st_update_viewport(st_context& st) {
  const std::span viewports = std::span(st.bound.viewports).first(st.num_viewports);
  for (unsigned index = 0; pipe_viewport_state & viewport : viewports) {
    const auto swizzle = [&](unsigned axis) {
      return pipe_viewport_swizzle(st.ctx->viewports[index].swizzle[axis] - GL_VIEWPORT_SWIZZLE_POSITIVE_X_NV);
    };
    viewport = {.swizzle_x = swizzle(0), .swizzle_y = swizzle(1), .swizzle_z = swizzle(2), .swizzle_w = swizzle(3)};
    // The index moves on here, so the swizzles, which read it through the lambda, must be taken
    // before this line.
    const viewport_transform transform = get_viewport_transform(st.ctx->viewports[index++], st.ctx->transform);
    std::ranges::copy(transform.scale, viewport.scale);
    std::ranges::copy(transform.translate, viewport.translate);
    // Mirrors y about the framebuffer's height: at height 600, scale 50 and translation 100 become
    // -50 and 500.
    if (st.framebuffer.flipped) {
      viewport.scale[1] = -viewport.scale[1];
      viewport.translate[1] = float(st.framebuffer.height) - viewport.translate[1];
    }
  }
  // The first viewport goes through the state cache and the rest straight to the driver, starting
  // at index 1. There must be at least one.
  st.cso->bind_viewport(viewports[0]);
  if (viewports.size() > 1) st.pipe->set_viewport_states(st.pipe, 1, viewports.subspan(1));
}

void st_update_scissor(st_context& st) {
  if (!st.ctx->scissor.enabled) return;
  const std::span scissors = std::span(st.bound.scissors).first(st.num_viewports);
  bool changed = false;
  for (unsigned index = 0; pipe_scissor_state & bound : scissors) {
    const pipe_scissor_state box = translate_scissor(st, index++);
    // The exchange runs for each box even after a change was found, so the stored boxes always
    // match what is sent.
    changed |= std::exchange(bound, box) != box;
  }
  if (changed) st.pipe->set_scissor_states(st.pipe, 0, scissors);
}

// They apply only to the application's framebuffers, which are not flipped.
void st_update_window_rectangles(st_context& st) {
  const gl_context& ctx = *st.ctx;
  const bool apply = !ctx.draw_buffer->is_window_system();
  // A window system framebuffer gets an empty list in exclusive mode, which excludes nothing. An
  // empty list in inclusive mode would discard every fragment.
  const bool include = apply && ctx.scissor.window_rect_mode == GL_INCLUSIVE_EXT;
  std::vector<pipe_scissor_state> boxes;
  if (apply) std::ranges::transform(window_rectangles(ctx.scissor), std::back_inserter(boxes), st_scissor_box);
  if (boxes == st.bound.window_rects && include == st.bound.window_rects_include) return;

  st.pipe->set_window_rectangles(st.pipe, include, boxes);
  st.bound.window_rects = std::move(boxes);
  st.bound.window_rects_include = include;
}

// Passes the rectangles on as they are, without asking what kind of framebuffer is drawn to, so
// the caller decides whether they apply. The blit's array must have room for all of them.
void st_window_rectangles_to_blit(const scissor_state& scissor, pipe_blit_info& blit) {
  blit.winrect_include = scissor.window_rect_mode == GL_INCLUSIVE_EXT;
  blit.winrect_count = scissor.num_window_rects;
  std::ranges::transform(window_rectangles(scissor), blit.winrects, st_scissor_box);
}

}  // namespace brelind
