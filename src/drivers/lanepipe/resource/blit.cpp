// Clears, copies and blits.

#include "drivers/lanepipe/context.h"
#include "pipe/auxiliary/blit/cpu_copy.h"
#include "pipe/auxiliary/mapping.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// The shared clears and copies work through mappings, which reach one sample at a time.
void for_each_sample(pipe_context* pipe, pipe_resource* resource, auto action) {
  // The loop counter is the context's own field, so each mapping that the action makes reaches the
  // current sample. With four samples the action runs for 0 to 3, and the guard puts the field
  // back to 0, which other mappings and the next loop here start from.
  unsigned& sample = lanepipe_context_of(pipe).mapped_sample;
  const scope_exit back_to_first([&] { sample = 0; });
  for (; sample < lanepipe_resource_of(resource).sample_count(); ++sample) action();
}

bool may_render(pipe_context* pipe, bool obeys_condition) {
  return !obeys_condition || lanepipe_check_render_cond(lanepipe_context_of(pipe));
}

// False if nothing is left.
bool clip_to_surface(const pipe_surface& surface, unsigned x, unsigned y, unsigned& width, unsigned& height) {
  // Testing the corner first keeps the unsigned subtractions below from wrapping. On a surface 100
  // wide, x = 90 and width = 20 leave a width of 10, while x = 100 leaves nothing.
  if (x >= surface.width || y >= surface.height) return false;
  width = std::min(width, surface.width - x);
  height = std::min(height, surface.height - y);
  return true;
}

void clear(pipe_context* pipe, uint32_t buffers, const pipe_scissor_state*, const color_union& color, double depth,
           unsigned stencil) {
  // Unlike the clears below, this one is put into the open scene for the workers rather than
  // written through mappings, and it obeys the render condition in every case. The condition is
  // tested first, so a clear that is skipped opens no scene.
  if (may_render(pipe, true)) lanepipe_context_of(pipe).scenes.open().clear(buffers, color, depth, stencil);
}

void clear_render_target(pipe_context* pipe, pipe_surface* surface, const color_union& color, unsigned x, unsigned y,
                         unsigned width, unsigned height, bool obeys_condition) {
  if (!may_render(pipe, obeys_condition) || !clip_to_surface(*surface, x, y, width, height)) return;
  for_each_sample(pipe, surface->texture.get(),
                  [&] { util_clear_render_target(*pipe, *surface, color, x, y, width, height); });
}

void clear_depth_stencil(pipe_context* pipe, pipe_surface* surface, uint32_t flags, double depth, unsigned stencil,
                         unsigned x, unsigned y, unsigned width, unsigned height, bool obeys_condition) {
  if (!may_render(pipe, obeys_condition) || !clip_to_surface(*surface, x, y, width, height)) return;
  // A float depth of minus zero is stored as zero.
  if (depth == 0) depth = 0;
  for_each_sample(pipe, surface->texture.get(),
                  [&] { util_clear_depth_stencil(*pipe, *surface, flags, depth, stencil, x, y, width, height); });
}

void clear_texture(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                   const void* texel) {
  for_each_sample(pipe, resource, [&] { util_clear_texture_cpu(pipe, resource, level, box, texel); });
}

void clear_buffer(pipe_context* pipe, pipe_resource* buffer, uint32_t offset, uint32_t size, const void* value,
                  unsigned value_size) {
  // The buffer is filled as one row of size / value_size values, so the stride of 0 is never
  // stepped by: 64 bytes and a value of 16 make 4 copies. Nothing is written if the mapping fails.
  if (const scoped_mapping to{*pipe, *buffer, 0, PIPE_MAP_WRITE, box_1d(offset, size)})
    util_rect_fill(to.data(), 0, size / value_size, 1, value, value_size);
}

// A source of one sample fills every sample, and a destination of one sample receives the first.
void copy_region(pipe_context* pipe, pipe_resource* dst, unsigned dst_level, unsigned x, unsigned y, unsigned z,
                 pipe_resource* src, unsigned src_level, const pipe_box& box) {
  // The destination's sample count drives the loop, and a null resource on either side makes the
  // copy do nothing.
  if (dst && src)
    for_each_sample(pipe, dst, [&] { util_resource_copy_region(pipe, dst, dst_level, x, y, z, src, src_level, box); });
}

// Tries the blit as a plain copy, and returns false with nothing written if it is not one, so that
// the caller can go on to draw it.
bool blit_as_copy(pipe_context& pipe, const pipe_blit_info& info) {
  // The copy writes every sample of the destination, so a blit that names a single one cannot go
  // this way.
  if (info.dst_sample != 0) return false;
  // A stand-alone description of the source, in which sample0_only can lower the sample count for
  // the check alone; the copy itself is given the real resource. It is declared before as_read so
  // that it outlives the reference held there.
  pipe_resource source = *info.src.resource;
  if (info.sample0_only) source.nr_samples = 1;
  pipe_blit_info as_read = info;
  as_read.src.resource = ref(&source);  // the copy carries the resource's count, so it is never the last
  if (!util_blit_is_plain_copy(as_read, false, false)) return false;
  copy_region(&pipe, info.dst.resource.get(), info.dst.level, info.dst.box.x, info.dst.box.y, info.dst.box.z,
              info.src.resource.get(), info.src.level, info.src.box);
  return true;
}

// Gathers the bindings that the blitter's own drawing replaces, for it to put back. Only the first
// viewport and scissor and the first two fragment samplers and views are included, so a blitter
// that touched more would need more saved here.
blitter_saved_state bound_state(lanepipe_context_state& context) {
  const lp_stage& fragment = context.stages[VORL_SHADER_FRAGMENT];
  return {.blend = blend_handle::of(context.blend),
          .depth_stencil_alpha = depth_stencil_alpha_handle::of(context.depth_stencil),
          .rasterizer = rasterizer_handle::of(context.rasterizer),
          .vertex_elements = vertex_elements_handle::of(context.vertex_elements),
          .vs = vs_handle::of(context.vs),
          .tcs = tcs_handle::of(context.tcs),
          .tes = tes_handle::of(context.tes),
          .gs = gs_handle::of(context.gs),
          .fs = fs_handle::of(context.fs),
          .framebuffer = context.framebuffer,
          .vertex_buffers = context.vertex_buffers,
          .stream_outputs = context.stream_outputs,
          .viewport = context.viewports[0],
          .scissor = context.scissors[0],
          .sample_mask = context.sample_mask,
          .min_samples = context.min_samples,
          .samplers = {sampler_handle::of(fragment.samplers[0]), sampler_handle::of(fragment.samplers[1])},
          .views = {ref(fragment.views[0]), ref(fragment.views[1])},
          .condition_query = context.queries.condition_query,
          .condition = context.queries.condition,
          .condition_mode = context.queries.condition_mode};
}

void blit(pipe_context* pipe, const pipe_blit_info& request) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  // The order matters: a failed condition must also stop the copy, which does not test it.
  if (!may_render(pipe, request.render_condition_enable) || blit_as_copy(context, request)) return;

  pipe_blit_info info = request;
  // A float cannot carry 32 bits of depth.
  if (info.filter == PIPE_TEX_FILTER_NEAREST && info.src.format == PIPE_FORMAT_Z32_UNORM &&
      info.dst.format == PIPE_FORMAT_Z32_UNORM) {
    // Moving the bits as integers keeps them exact: 16777217 would come back from a float as
    // 16777216. This holds for nearest filtering alone, since other filters would have to blend
    // the values. The mask becomes red because the format no longer has depth.
    info.src.format = info.dst.format = PIPE_FORMAT_R32_UINT;
    info.mask = PIPE_MASK_R;
  }
  if (!context.blitter->can_blit(info)) return;
  // The saved state carries the condition's query, value and mode but not its buffer, so the
  // buffer is held here while the blitter runs and handed back afterwards. Returning between the
  // two moves would lose it.
  ref<pipe_resource> condition_buffer = std::move(context.queries.condition_buffer);
  context.blitter->blit(info, bound_state(context));
  context.queries.condition_buffer = std::move(condition_buffer);
}

}  // namespace

void lanepipe_install_blit_operations(pipe_context& pipe) {
  pipe.clear = clear;
  pipe.clear_render_target = clear_render_target;
  pipe.clear_depth_stencil = clear_depth_stencil;
  pipe.clear_texture = clear_texture;
  pipe.clear_buffer = clear_buffer;
  pipe.resource_copy_region = copy_region;
  pipe.blit = blit;
}

}  // namespace brelind
