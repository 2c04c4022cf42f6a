// Clears, copies and blits.

#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/debug.h"
#include "pipe/auxiliary/blit/cpu_copy.h"

namespace brelind {
namespace {

// The mask tells which bits of a texel the clear replaces. Clearing depth alone in a format that
// also holds stencil leaves bits out of it, so the complement is not zero and
// util_clear_depth_stencil does the work over the full surface. Only a mask of all ones reaches
// the tile cache.
void clear_depth_stencil_buffer(spanpipe_context& context, const pipe_surface& surface, uint32_t buffers, double depth,
                                unsigned stencil) {
  // The tile cache clears whole texels only.
  if (~util_depth_stencil_clear_mask(surface.format, buffers))
    return util_clear_depth_stencil(context, surface, buffers, depth, stencil, 0, 0, surface.width, surface.height);
  // The packed value may be narrower than the texel, whose remaining bytes stay zero.
  packed_texel texel{};
  store_unaligned(texel.bytes, util_pack_depth_stencil(surface.format, depth, stencil));
  context.depth_tiles.clear(texel);
}

// The scissor is ignored, so the bound buffers are cleared whole. The render condition is obeyed
// without a flag, unlike in the region clears installed below.
void clear(pipe_context* pipe, uint32_t buffers, const pipe_scissor_state*, const color_union& color, double depth,
           unsigned stencil) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  if (spanpipe_debug(SPANPIPE_DEBUG_NO_RAST) || !context.queries.condition_allows_rendering()) return;
  const pipe_framebuffer_state& framebuffer = *context.framebuffer;
  // The shift binds tighter than the mask, so buffer 2 tests PIPE_CLEAR_COLOR0 << 2. Each buffer
  // packs the colour anew, since formats may differ.
  for (unsigned i = 0; i < framebuffer.nr_cbufs; ++i)
    if (framebuffer.cbufs[i] && (buffers & PIPE_CLEAR_COLOR0 << i))
      context.color_tiles[i].clear(util_pack_color(framebuffer.cbufs[i]->format, color));
  // Either of the depth and stencil bits is enough to enter. The helper sorts out a clear of just
  // one.
  if (framebuffer.zsbuf && (buffers & PIPE_CLEAR_DEPTHSTENCIL))
    clear_depth_stencil_buffer(context, *framebuffer.zsbuf, buffers, depth, stencil);
}

bool may_render(pipe_context* pipe, bool obeys_condition) {
  return !obeys_condition || spanpipe_context_of(pipe).queries.condition_allows_rendering();
}

// Collects the bindings that the blitter's own drawing replaces, for it to put back. The
// rasterizer's handle is made from the whole object, as bind_rasterizer expects. Only the first
// viewport and scissor and the first two fragment samplers and views are recorded, so a blit must
// not disturb others.
blitter_saved_state bound_state(spanpipe_context& context) {
  const spanpipe_sampler_interface& textures = context.stages[VORL_SHADER_FRAGMENT].samplers;
  return {.blend = blend_handle::of(context.blend),
          .depth_stencil_alpha = depth_stencil_alpha_handle::of(context.depth_stencil),
          .rasterizer = rasterizer_handle::of(context.rasterizer_object),
          .vertex_elements = vertex_elements_handle::of(context.vertex_elements),
          .vs = vs_handle::of(context.stages[VORL_SHADER_VERTEX].shader),
          .gs = gs_handle::of(context.stages[VORL_SHADER_GEOMETRY].shader),
          .fs = fs_handle::of(context.stages[VORL_SHADER_FRAGMENT].shader),
          .framebuffer = context.framebuffer,
          .vertex_buffers = context.vertex_buffers,
          .stream_outputs = context.stream_outputs,
          .viewport = context.viewports[0],
          .scissor = context.scissors[0],
          .samplers = {sampler_handle::of(textures.states[0]), sampler_handle::of(textures.states[1])},
          .views = {textures.views[0], textures.views[1]},
          .condition_query = context.queries.condition_query,
          .condition = context.queries.condition,
          .condition_mode = context.queries.condition_mode};
}

void blit(pipe_context* pipe, const pipe_blit_info& info) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  // The condition is tested first because util_blit_as_copy_region already does the copy when it
  // returns true. What it declines goes on to the blitter.
  if (!may_render(pipe, info.render_condition_enable) || util_blit_as_copy_region(context, info, false)) return;
  if (context.blitter->can_blit(info)) context.blitter->blit(info, bound_state(context));
}

}  // namespace

void spanpipe_install_surface_operations(pipe_context& pipe) {
  pipe.clear = clear;
  pipe.blit = blit;
  pipe.resource_copy_region = util_resource_copy_region;
  pipe.clear_texture = util_clear_texture_cpu;
  pipe.clear_render_target = [](pipe_context* pipe, pipe_surface* surface, const color_union& color, unsigned x,
                                unsigned y, unsigned width, unsigned height, bool obeys_condition) {
    if (may_render(pipe, obeys_condition)) util_clear_render_target(*pipe, *surface, color, x, y, width, height);
  };
  pipe.clear_depth_stencil = [](pipe_context* pipe, pipe_surface* surface, uint32_t flags, double depth,
                                unsigned stencil, unsigned x, unsigned y, unsigned width, unsigned height,
                                bool obeys_condition) {
    if (may_render(pipe, obeys_condition))
      util_clear_depth_stencil(*pipe, *surface, flags, depth, stencil, x, y, width, height);
  };
}

}  // namespace brelind
