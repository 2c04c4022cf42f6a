// Binding the framebuffer state and opening and closing the rendering scope. Pending clears survive a new
// framebuffer only while they stay valid for it; otherwise they are recorded against the old one first.
#include <algorithm>
#include <bit>
#include <span>
#include <utility>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/render/render_pass.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "util/format/queries.h"
#include "util/hash/hash.h"

namespace brelind {

namespace {

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

zarn_ctx_surface* ctx_surface(pipe_surface* surface) { return reinterpret_cast<zarn_ctx_surface*>(surface); }
zarn_resource* resource_of(pipe_surface* surface) {
  return surface ? zarn_resource_of(surface->texture.get()) : nullptr;
}

constexpr unsigned depth_attachment = PIPE_MAX_COLOR_BUFS;
constexpr unsigned stencil_attachment = PIPE_MAX_COLOR_BUFS + 1;

unsigned sample_exponent(unsigned samples) { return std::bit_width(std::max(samples, 1u)) - 1; }

VkExtent2D sample_location_grid(const zarn_screen& screen, unsigned samples) {
  return screen.sample_location_grid_sizes[std::min<size_t>(sample_exponent(samples),
                                                            std::size(screen.sample_location_grid_sizes) - 1)];
}

bool same_view(const pipe_surface* a, const pipe_surface* b) {
  return a && b && a->texture == b->texture && a->u.tex.level == b->u.tex.level &&
         a->u.tex.first_layer == b->u.tex.first_layer && a->u.tex.last_layer == b->u.tex.last_layer;
}

// The slot leaves the framebuffer: its resource no longer counts it, and a feedback loop on it ends.
void unbind_fb_surface(zarn_context* ctx, pipe_surface* surface, unsigned slot, bool changed) {
  const unsigned attachment = slot == zarn_depth_stencil_slot ? depth_attachment : slot;
  ctx->targets.dynamic_attachments[attachment].imageView = VK_NULL_HANDLE;
  if (slot == zarn_depth_stencil_slot) ctx->targets.dynamic_attachments[stencil_attachment].imageView = VK_NULL_HANDLE;
  if (!surface) return;
  if (changed) ctx->mark_dirty(zarn_dirty::framebuffer_scope);
  zarn_resource* res = resource_of(surface);
  if (res->fb_bind_count) res->fb_bind_count--;
  res->fb_binds &= ~(1u << slot);
  if (ctx->targets.feedback_loops & (1u << slot)) {
    ctx->targets.dynamic_attachments[attachment].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    ctx->mark_dirty(zarn_dirty::attachment_layouts);
    zarn_update_feedback_loop_mask(ctx, slot, ctx->targets.feedback_loops & ~(1u << slot));
  }
  // An image that is sampled, no longer rendered to, leaves the layout that it shared with rendering: its descriptors
  // take the sampled layout, and the next draw's barriers move it there.
  if (!res->fb_bind_count && res->bind_count[ZARN_SIDE_GRAPHICS] &&
      !(ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS)) {
    zarn_refresh_sampled_layouts(ctx, res, ZARN_SIDE_GRAPHICS);
    zarn_layout_barrier_check(ctx, res, ZARN_SIDE_GRAPHICS);
  }
}

uint32_t depth_bias_scale(const zarn_screen* screen, pipe_format format) {
  switch (format) {
    case PIPE_FORMAT_Z24_UNORM_S8_UINT:
    case PIPE_FORMAT_Z24X8_UNORM:
    case PIPE_FORMAT_X8Z24_UNORM:
    case PIPE_FORMAT_X24S8_UINT: return screen->driver_workarounds.z24_unscaled_bias;
    case PIPE_FORMAT_Z32_UNORM:
    case PIPE_FORMAT_Z32_FLOAT:
    case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT: return 1u << 23;
    case PIPE_FORMAT_Z16_UNORM:
    case PIPE_FORMAT_Z16_UNORM_S8_UINT: return screen->driver_workarounds.z16_unscaled_bias;
    default: return 0;
  }
}

// Records the pending clears against the framebuffer that they were made for; where its scope cannot open (a lost
// window) they are dropped, never carried to the attachments bound next.
void record_clears_now(zarn_context* ctx) {
  if (zarn_batch_begin_rendering(ctx) || !ctx->targets.clears_enabled) return;
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  for (unsigned i = 0; i < fb.nr_cbufs; i++)
    if (fb.cbufs[i]) zarn_fb_clears_discard(ctx, resource_of(fb.cbufs[i].get()));
  if (fb.zsbuf) zarn_fb_clears_discard(ctx, resource_of(fb.zsbuf.get()));
}

// The pending clears stay for the new framebuffer only where each slot keeps its image; a slot that converts
// keeps them in the new format.
void keep_or_record_clears(zarn_context* ctx, const pipe_framebuffer_state& next, unsigned layers) {
  if (!ctx->targets.clears_enabled) return;
  const pipe_framebuffer_state& old = *ctx->targets.fb_state;
  if (layers != ctx->targets.dynamic_render.layerCount || next.width != old.width || next.height != old.height) {
    record_clears_now(ctx);
    return;
  }
  for (unsigned i = 0; i < old.nr_cbufs; i++) {
    if (!(ctx->targets.clears_enabled & (ZARN_CLEAR_COLOR0 << i))) continue;
    pipe_surface* from = old.cbufs[i].get();
    pipe_surface* to = i < next.nr_cbufs ? next.cbufs[i].get() : nullptr;
    if (!same_view(from, to)) {
      record_clears_now(ctx);
      return;
    }
    if (from->format != to->format) zarn_fb_clears_convert_format(ctx, i, from->format, to->format);
  }
  if ((ctx->targets.clears_enabled & zarn_clear_depth_stencil_bits) && old.zsbuf != next.zsbuf) record_clears_now(ctx);
}

// The first clear record of a slot, when it can be the load operation.
const zarn_clear_record* load_clear(const zarn_context* ctx, unsigned slot) {
  if (!zarn_fb_clear_is_full(ctx, slot)) return nullptr;
  return &ctx->targets.fb_clears[slot].front();
}

// The pass ends with colour attachment 0 resolved into the framebuffer's resolve resource, which the threaded context
// announces when it drops the resolving blit that follows the pass.
bool pass_resolves(const zarn_context* ctx) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  return ctx->track_renderpasses && ctx->targets.pass_usage->has_resolve && ctx->targets.resolve_surface &&
         fb.nr_cbufs && fb.cbufs[0] && !ctx_surface(fb.cbufs[0].get())->transient &&
         fb.cbufs[0]->texture->nr_samples > 1;
}

// The resolve resource as a resolve attachment: its window image acquired, used and in the attachment layout.
VkImageView prep_resolve_attachment(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_ctx_surface* surface = ctx_surface(ctx->targets.resolve_surface.get());
  zarn_resource* res = resource_of(ctx->targets.resolve_surface.get());
  if (!surface->surface) return VK_NULL_HANDLE;
  if (surface->surface->is_swapchain) {
    if (!kopper_check_swapchain_image(ctx, res, UINT64_MAX) && res->obj->dt) return VK_NULL_HANDLE;
    zarn_surface_swapchain_update(screen, surface->surface.get());
  }
  zarn_batch_use_resource(ctx, res, true);
  zarn_rebind_surface(ctx, surface->surface);
  screen->image_barrier(ctx, res, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  return surface->surface->image_view;
}

}  // namespace

// A slot in a feedback loop takes the loop layout; an image that is also sampled, stored or fetched by the fragment
// shader is seen through GENERAL, since its layout is one for the whole image. A blit that reads another level of the
// image it draws into has put the image in the loop layout, which its sampler descriptor names: the image stays there.
VkImageLayout zarn_attachment_layout(zarn_context* ctx, const zarn_resource* res, unsigned slot) {
  zarn_screen* screen = screen_of(ctx);
  const VkImageLayout loop = zarn_feedback_loop_layout(screen);
  if ((ctx->context_flags & ZARN_CONTEXT_BLITTING) && zarn_image_layout(ctx, res) == loop) return loop;
  const bool zs = slot == zarn_depth_stencil_slot;
  const bool stored = res->image_count[0] || res->image_count[1];
  if (zs && !stored && !zarn_zs_attachment_written(ctx)) return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  if (ctx->targets.feedback_loops & (1u << slot)) return loop;
  if (res->sampled_count[0] || res->sampled_count[1] || stored) return VK_IMAGE_LAYOUT_GENERAL;
  const bool flushing = ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS;
  const uint16_t fetched = ctx->track_renderpasses && !flushing ? ctx->targets.pass_usage->cbuf_fbfetch
                                                                : ctx->targets.fbfetch_outputs & 0xff;
  if (!zs && (fetched & (1u << slot))) return VK_IMAGE_LAYOUT_GENERAL;
  if (zs && screen->driver_workarounds.general_layout_quirk) return VK_IMAGE_LAYOUT_GENERAL;
  return zs ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
}

bool zarn_refresh_swapchain_attachments(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  bool found = false;
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    zarn_ctx_surface* surface = ctx_surface(fb.cbufs[i].get());
    if (!surface || !surface->surface || !surface->surface->is_swapchain) continue;
    found = true;
    if (!kopper_check_swapchain_image(ctx, resource_of(fb.cbufs[i].get()), UINT64_MAX)) continue;
    zarn_surface_swapchain_update(screen, surface->surface.get());
    surface->base.width = surface->surface->base.width;
    surface->base.height = surface->surface->base.height;
  }
  return found;
}

void zarn_check_swapchain_size(zarn_context* ctx) {
  if (!ctx->targets.swapchain_size[0] && !ctx->targets.swapchain_size[1]) return;
  pipe_framebuffer_state fb = *ctx->targets.fb_state;
  const uint16_t width = uint16_t(std::min<uint32_t>(ctx->targets.swapchain_size[0], UINT16_MAX));
  const uint16_t height = uint16_t(std::min<uint32_t>(ctx->targets.swapchain_size[1], UINT16_MAX));
  if (fb.width != width || fb.height != height) ctx->mark_dirty(zarn_dirty::scissors);
  fb.width = width;
  fb.height = height;
  ctx->targets.fb_state = fb;  // the same attachments, whose counts do not change
  VkExtent2D& extent = ctx->targets.dynamic_render.renderArea.extent;
  extent.width = std::min<uint32_t>(extent.width, width);
  extent.height = std::min<uint32_t>(extent.height, height);
  kopper_fit_depth_buffer(ctx);
  if (ctx->targets.framebuffer) zarn_update_framebuffer_object(ctx);
  ctx->targets.swapchain_size[0] = ctx->targets.swapchain_size[1] = 0;
}

namespace {

// Colour attachment i of the scope: its load and store operations, its view and, into a transient, its resolve.
// False when its view cannot be had.
bool prepare_color_attachment(zarn_context* ctx, unsigned i, uint16_t& explicit_clears) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  const tc_pass_usage& pass = *ctx->targets.pass_usage;
  VkRenderingAttachmentInfo& attachment = ctx->targets.dynamic_attachments[i];
  attachment.resolveMode = VK_RESOLVE_MODE_NONE;
  attachment.resolveImageView = VK_NULL_HANDLE;
  pipe_surface* surface = fb.cbufs[i].get();
  if (!surface) {
    attachment.imageView = VK_NULL_HANDLE;
    return true;
  }
  zarn_resource* res = resource_of(surface);
  attachment.loadOp = res->valid ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.storeOp =
      ctx->track_renderpasses && (pass.cbuf_invalidate & (1u << i)) && !(pass.has_resolve && !fb.resolve)
          ? VK_ATTACHMENT_STORE_OP_DONT_CARE
          : VK_ATTACHMENT_STORE_OP_STORE;
  const unsigned bit = ZARN_CLEAR_COLOR0 << i;
  if (const zarn_clear_record* clear = load_clear(ctx, i)) {
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    std::copy_n(clear->color.ui, 4, attachment.clearValue.color.uint32);
  }
  if (zarn_fb_clear_needs_explicit(ctx, i)) explicit_clears |= bit;
  VkImageView view = zarn_prep_fb_attachment(ctx, ctx_surface(surface), i);
  if (!view) return false;
  zarn_ctx_surface* transient = ctx_surface(surface)->transient;
  if (transient) {
    attachment.imageView = transient->surface->image_view;
    attachment.resolveImageView = view;
    attachment.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
    attachment.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  } else {
    attachment.imageView = view;
  }
  attachment.imageLayout = zarn_image_layout(ctx, res);
  return true;
}

// The depth and stencil attachments of the scope, when the pass uses them. False when the view cannot be had.
bool prepare_depth_stencil_attachments(zarn_context* ctx, uint16_t& explicit_clears) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  const tc_pass_usage& pass = *ctx->targets.pass_usage;
  const bool flushing = ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS;
  VkRenderingAttachmentInfo& depth = ctx->targets.dynamic_attachments[depth_attachment];
  VkRenderingAttachmentInfo& stencil = ctx->targets.dynamic_attachments[stencil_attachment];
  ctx->targets.dynamic_render.pDepthAttachment = nullptr;
  ctx->targets.dynamic_render.pStencilAttachment = nullptr;
  const bool use_zs = fb.zsbuf && (flushing || zarn_pass_uses_zs(pass));
  ctx->targets.zsbuf_unused = fb.zsbuf && !use_zs;
  if (!use_zs) return true;
  zarn_resource* res = resource_of(fb.zsbuf.get());
  const zarn_clear_record* clear = load_clear(ctx, zarn_depth_stencil_slot);
  const bool invalidated = ctx->track_renderpasses && pass.zsbuf_invalidate;
  for (VkRenderingAttachmentInfo* attachment : {&depth, &stencil}) {
    const uint8_t aspect = attachment == &depth ? ZARN_CLEAR_ASPECT_DEPTH : ZARN_CLEAR_ASPECT_STENCIL;
    attachment->loadOp = res->valid ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    if (clear && (clear->aspects & aspect)) {
      attachment->loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      attachment->clearValue.depthStencil = {clear->depth, clear->stencil};
    }
    attachment->storeOp = invalidated ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
    attachment->resolveMode = VK_RESOLVE_MODE_NONE;
    attachment->resolveImageView = VK_NULL_HANDLE;
  }
  // What the load operation cannot do, because the record is partial, is recorded after the scope opens.
  if (zarn_fb_clear_needs_explicit(ctx, zarn_depth_stencil_slot))
    explicit_clears |= ctx->targets.clears_enabled & zarn_clear_depth_stencil_bits;
  VkImageView view = zarn_prep_fb_attachment(ctx, ctx_surface(fb.zsbuf.get()), zarn_depth_stencil_slot);
  if (!view) return false;
  zarn_ctx_surface* transient = ctx_surface(fb.zsbuf.get())->transient;
  for (VkRenderingAttachmentInfo* attachment : {&depth, &stencil}) {
    attachment->imageView = transient ? transient->surface->image_view : view;
    attachment->imageLayout = zarn_image_layout(ctx, res);
    if (transient) {
      // Averaging is not defined for depth, stencil or integer values: the first sample is kept.
      attachment->resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
      attachment->resolveImageView = view;
      attachment->resolveImageLayout = attachment->imageLayout;
    }
  }
  if (format_has_depth(fb.zsbuf->format)) ctx->targets.dynamic_render.pDepthAttachment = &depth;
  if (format_has_stencil(fb.zsbuf->format)) ctx->targets.dynamic_render.pStencilAttachment = &stencil;
  return true;
}

// The framebuffer, within the first colour attachment's size, or that attachment's damaged rectangle.
VkRect2D rendering_area(const pipe_framebuffer_state& fb) {
  VkRect2D area{{0, 0}, {fb.width, fb.height}};
  pipe_surface* first = fb.nr_cbufs ? fb.cbufs[0].get() : nullptr;
  if (!first) return area;
  zarn_resource* res = resource_of(first);
  if (res->use_damage) {
    const int32_t x0 = std::clamp(res->damage.x, 0, int32_t(fb.width));
    const int32_t y0 = std::clamp(res->damage.y, 0, int32_t(fb.height));
    const int32_t x1 = std::clamp(res->damage.x + res->damage.width, x0, int32_t(fb.width));
    const int32_t y1 = std::clamp(res->damage.y + res->damage.height, y0, int32_t(fb.height));
    return {{x0, y0}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
  }
  area.extent.width = std::min<uint32_t>(area.extent.width, first->width);
  area.extent.height = std::min<uint32_t>(area.extent.height, first->height);
  return area;
}

// A single-sampled attachment rendered multisampled keeps what it stores only through its implicit resolve, whose
// mode it must name: averaged colour, and the first sample of integer colour, depth and stencil. The resolve
// writes the attachment's own view.
void set_single_sampled_resolves(zarn_context* ctx) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  const auto resolve = [](VkRenderingAttachmentInfo& attachment, VkResolveModeFlagBits mode) {
    if (!attachment.imageView || attachment.storeOp != VK_ATTACHMENT_STORE_OP_STORE) return;
    attachment.resolveMode = mode;
    attachment.resolveImageView = VK_NULL_HANDLE;
    attachment.resolveImageLayout = attachment.imageLayout;
  };
  for (unsigned i = 0; i < fb.nr_cbufs; i++)
    if (fb.cbufs[i] && (ctx->targets.transient_attachments & (1u << i)))
      resolve(ctx->targets.dynamic_attachments[i], format_is_pure_integer(fb.cbufs[i]->format)
                                                       ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT
                                                       : VK_RESOLVE_MODE_AVERAGE_BIT);
  if (!(ctx->targets.transient_attachments & (1u << zarn_depth_stencil_slot))) return;
  if (ctx->targets.dynamic_render.pDepthAttachment)
    resolve(ctx->targets.dynamic_attachments[depth_attachment], VK_RESOLVE_MODE_SAMPLE_ZERO_BIT);
  if (ctx->targets.dynamic_render.pStencilAttachment)
    resolve(ctx->targets.dynamic_attachments[stencil_attachment], VK_RESOLVE_MODE_SAMPLE_ZERO_BIT);
}

// Fills the attachment records and opens vkCmdBeginRendering. Returns the clears still to record, or nothing when
// an attachment view cannot be had.
std::optional<uint16_t> begin_dynamic_rendering(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  ctx->gfx_pipeline_state.render_pass = nullptr;
  zarn_update_sample_locations(ctx);
  // A swapchain of another size, made when an image was acquired, gives the framebuffer its size.
  if (zarn_refresh_swapchain_attachments(ctx)) zarn_check_swapchain_size(ctx);
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  uint16_t explicit_clears = 0;
  for (unsigned i = 0; i < fb.nr_cbufs; i++)
    if (!prepare_color_attachment(ctx, i, explicit_clears)) return std::nullopt;
  if (pass_resolves(ctx))
    if (const VkImageView view = prep_resolve_attachment(ctx)) {
      VkRenderingAttachmentInfo& attachment = ctx->targets.dynamic_attachments[0];
      attachment.resolveImageView = view;
      attachment.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
      attachment.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
  if (!prepare_depth_stencil_attachments(ctx, explicit_clears)) return std::nullopt;

  // Integer colour cannot be averaged either.
  for (unsigned i = 0; i < fb.nr_cbufs; i++)
    if (fb.cbufs[i] && ctx->targets.dynamic_attachments[i].resolveMode == VK_RESOLVE_MODE_AVERAGE_BIT &&
        format_is_pure_integer(fb.cbufs[i]->format))
      ctx->targets.dynamic_attachments[i].resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  ctx->targets.dynamic_render.renderArea = rendering_area(fb);

  const uint16_t id = zarn_get_rendering_info_id(ctx);
  if (ctx->gfx_pipeline_state.rp_state != id) {
    ctx->gfx_pipeline_state.rp_state = id;
    ctx->gfx_pipeline_state.dirty = true;
  }
  ctx->targets.dynamic_render.pNext = nullptr;
  if (screen->info.have_EXT_multisampled_render_to_single_sampled && ctx->targets.transient_attachments) {
    set_single_sampled_resolves(ctx);
    ctx->targets.msrtss = {.sType = VK_STRUCTURE_TYPE_MULTISAMPLED_RENDER_TO_SINGLE_SAMPLED_INFO_EXT,
                           .multisampledRenderToSingleSampledEnable = VK_TRUE,
                           .rasterizationSamples = VkSampleCountFlagBits(ctx->gfx_pipeline_state.rast_samples + 1)};
    ctx->targets.dynamic_render.pNext = &ctx->targets.msrtss;
  }
  VK_CALL(screen->vk, vkCmdBeginRendering)(ctx->bs->main_cmdbuf, &ctx->targets.dynamic_render);
  ctx->targets.in_rp = true;
  return explicit_clears;
}

bool uses_render_pass(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  if (!screen->info.have_KHR_dynamic_rendering) return true;
  return ctx->targets.fbfetch_outputs && !screen->info.have_KHR_dynamic_rendering_local_read;
}

// The colour and depth/stencil attachment slots (zarn_attachment bits of zarn_framebuffer_slots_of) of an image that
// one of this context's graphics sampler views reads. The image is in one layout, the sampled one, so its
// attachments take the loop's layout whichever levels and layers the views cover: another level drawn to while one
// is sampled is in that layout too.
uint16_t sampled_attachment_slots(zarn_context* ctx, zarn_resource* res) {
  const uint16_t slots = zarn_framebuffer_slots_of(ctx, res);
  for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage)
    for (uint32_t sampled = res->sampled_slots[stage]; sampled; sampled &= sampled - 1) {
      // The mask holds other contexts' slots too.
      const pipe_sampler_view* view = ctx->di->sampler_views[stage][std::countr_zero(sampled)].get();
      if (view && view->texture == res) return slots;
    }
  return 0;
}

// The slots enter the feedback-loop mask: the pipeline and the rendering records take the loop layout.
void enter_feedback_loop(zarn_context* ctx, uint16_t slots) {
  zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const VkImageLayout loop = zarn_feedback_loop_layout(screen);
  if (slots & (1u << zarn_depth_stencil_slot)) {
    if (!state.feedback_loop_zs) state.dirty = true;
    state.feedback_loop_zs = true;
    ctx->targets.dynamic_attachments[PIPE_MAX_COLOR_BUFS].imageLayout = loop;
    ctx->targets.dynamic_attachments[PIPE_MAX_COLOR_BUFS + 1].imageLayout = loop;
  }
  if (const uint16_t colour = slots & ((1u << zarn_depth_stencil_slot) - 1)) {
    if (!state.feedback_loop) state.dirty = true;
    state.feedback_loop = true;
    for (uint16_t left = colour; left; left &= left - 1)
      ctx->targets.dynamic_attachments[std::countr_zero(left)].imageLayout = loop;
  }
  ctx->mark_dirty(zarn_dirty::attachment_layouts);
  ctx->targets.feedback_loops |= slots;
  zarn_update_feedback_loop_dynamic_state(ctx);
}

// Rendering into a multisampled transient starts from the single-sampled image's contents: they are drawn into the
// transient first, unless a full clear replaces them or the transient holds them already, as it does after a pass
// resolved into the image and until the image is written otherwise.
void expand_transient_attachments(zarn_context* ctx) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  if (!ctx->blitter) return;
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    pipe_surface* surface = fb.cbufs[i].get();
    if (!surface || !ctx_surface(surface)->transient) continue;
    zarn_resource* real = resource_of(surface);
    const pipe_surface& transient = ctx_surface(surface)->transient->base;
    zarn_resource* target = zarn_resource_of(transient.texture.get());
    const uint16_t bit = ZARN_CLEAR_COLOR0 << i;
    zarn_ctx_surface* holder = ctx_surface(surface);
    const bool holds = target->valid && holder->transient_holds == real->image_writes;
    if (!real->valid || holds || ((ctx->targets.rp_clears_enabled & bit) && zarn_fb_clear_is_full(ctx, i))) continue;
    target->valid = true;  // before the blit, whose framebuffer changes must not expand it again
    holder->transient_holds = real->image_writes;

    const int layers = surface->u.tex.last_layer - surface->u.tex.first_layer + 1;
    pipe_blit_info info{};
    info.src = {surface->texture, surface->u.tex.level,
                box_3d(0, 0, surface->u.tex.first_layer, int(fb.width), fb.height, layers), surface->format};
    info.dst = {transient.texture, transient.u.tex.level,
                box_3d(0, 0, transient.u.tex.first_layer, int(fb.width), fb.height, layers), transient.format};
    info.mask = PIPE_MASK_RGBA;
    info.filter = PIPE_TEX_FILTER_NEAREST;
    if (!ctx->blitter->can_blit(info)) continue;
    const uint16_t clears = ctx->targets.clears_enabled, rp_clears = ctx->targets.rp_clears_enabled;
    ctx->targets.clears_enabled &= ~bit;  // kept for the pass that follows
    ctx->targets.rp_clears_enabled &= ~bit;
    zarn_blit_barriers(ctx, real, target, true);
    ctx->blitter->blit(info, zarn_blit_begin(ctx, false));
    ctx->targets.clears_enabled = clears;
    ctx->targets.rp_clears_enabled = rp_clears;
  }
}

}  // namespace

void zarn_reset_pass_usage(tc_pass_usage& usage) {
  usage.cbuf_clear = 0;
  usage.cbuf_load = 0xff;
  usage.cbuf_invalidate = 0;
  usage.zsbuf_clear = false;
  usage.zsbuf_clear_partial = true;
  usage.zsbuf_load = false;
  usage.zsbuf_invalidate = false;
  usage.has_draw = true;
  usage.has_resolve = false;
  usage.has_query_ends = true;
}

bool zarn_zs_attachment_written(const zarn_context* ctx) {
  const tc_pass_usage& pass = *ctx->targets.pass_usage;
  const pipe_surface* zs = ctx->targets.fb_state->zsbuf.get();
  return (ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS) ||
         (ctx->targets.clears_enabled & zarn_clear_depth_stencil_bits) ||
         (zs && reinterpret_cast<const zarn_ctx_surface*>(zs)->transient) || pass.zsbuf_clear ||
         pass.zsbuf_clear_partial || pass.zsbuf_write_fs || pass.zsbuf_write_dsa;
}

bool zarn_pass_uses_zs(const tc_pass_usage& usage) {
  return usage.zsbuf_clear || usage.zsbuf_clear_partial || usage.zsbuf_write_fs || usage.zsbuf_write_dsa ||
         usage.zsbuf_read_dsa || usage.zsbuf_fbfetch;
}

unsigned zarn_framebuffer_get_num_layers(const pipe_framebuffer_state& fb) {
  unsigned layers = UINT32_MAX;
  bool any = false;
  const auto fold = [&](const pipe_surface* surface) {
    if (!surface) return;
    any = true;
    layers = std::min<unsigned>(layers, surface->u.tex.last_layer - surface->u.tex.first_layer + 1);
  };
  for (unsigned i = 0; i < fb.nr_cbufs; i++) fold(fb.cbufs[i].get());
  fold(fb.zsbuf.get());
  if (!any) layers = fb.layers;
  return std::max(layers, 1u);
}

size_t zarn_rendering_key_hash::operator()(const zarn_rendering_key& key) const {
  return hash_data(&key, sizeof key, 0);
}

uint16_t zarn_get_rendering_info_id(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  zarn_rendering_key key;
  key.view_mask = fb.view_mask;
  key.color_count = fb.nr_cbufs;
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    const zarn_ctx_surface* surface = ctx_surface(fb.cbufs[i].get());
    key.color_formats[i] = surface && surface->surface ? surface->surface->ivci.format : VK_FORMAT_UNDEFINED;
  }
  const bool flushing = ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS;
  if (fb.zsbuf && (flushing || zarn_pass_uses_zs(*ctx->targets.pass_usage))) {
    const VkFormat format = ctx_surface(fb.zsbuf.get())->surface->ivci.format;
    if (format_has_depth(fb.zsbuf->format)) key.depth_format = format;
    if (format_has_stencil(fb.zsbuf->format)) key.stencil_format = format;
  }
  state.rendering_info.viewMask = key.view_mask;
  state.rendering_info.colorAttachmentCount = key.color_count;
  std::copy_n(key.color_formats, zarn_max_color_attachments, state.rendering_formats);
  state.rendering_info.depthAttachmentFormat = key.depth_format;
  state.rendering_info.stencilAttachmentFormat = key.stencil_format;
  const unsigned cache =
      screen->info.have_EXT_multisampled_render_to_single_sampled && ctx->targets.transient_attachments
          ? sample_exponent(state.rast_samples + 1)
          : 0;
  auto& ids = ctx->targets.rendering_info_cache[cache]->ids;
  return ids.try_emplace(key, uint16_t(ids.size())).first->second;
}

VkImageView zarn_prep_fb_attachment(zarn_context* ctx, zarn_ctx_surface* surface, unsigned index) {
  zarn_screen* screen = screen_of(ctx);
  if (!surface || !surface->surface) return VK_NULL_HANDLE;
  zarn_resource* res = zarn_resource_of(surface->base.texture.get());
  if (surface->surface->is_swapchain) {
    // A killed swapchain leaves an ordinary image, which the surface views from then on.
    if (!kopper_check_swapchain_image(ctx, res, UINT64_MAX) && res->obj->dt) return VK_NULL_HANDLE;
    zarn_surface_swapchain_update(screen, surface->surface.get());
    if (surface->surface->is_swapchain && !surface->surface->image_view) return VK_NULL_HANDLE;
    // Framebuffer fetch reads the image acquired for this frame.
    if (index == 0) zarn_update_fbfetch(ctx);
  }
  zarn_batch_use_resource(ctx, res, true);
  if (surface->transient) zarn_batch_use_resource(ctx, zarn_resource_of(surface->transient->base.texture.get()), true);
  zarn_rebind_surface(ctx, surface->surface);
  const bool zs = index == zarn_depth_stencil_slot;
  const VkImageLayout layout = zarn_attachment_layout(ctx, res, index);
  const VkAccessFlags access =
      zs ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT
         : VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  const VkPipelineStageFlags stages =
      zs ? VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT
         : VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  screen->image_barrier(ctx, res, layout, access, stages);
  if (surface->transient) {
    zarn_resource* transient = zarn_resource_of(surface->transient->base.texture.get());
    screen->image_barrier(ctx, transient, layout, access, stages);
  }
  ctx->targets.zsbuf_readonly = false;
  res->obj->unordered_read = res->obj->unordered_write = false;
  return surface->surface->image_view;
}

bool zarn_update_fbfetch(zarn_context* ctx) {
  // Framebuffer fetch reads colour attachment 0 through the fragment stage's input attachment, a null one while
  // the slot is empty. Turning fetch on or off changes the rendering scope. A copy-only context has no descriptors.
  if (!ctx->di) return false;
  zarn_context_descriptors& di = *ctx->di;
  const zarn_shader* fs = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  const auto invalidate = [ctx] {
    if (ctx->invalidate_descriptor_state)
      ctx->invalidate_descriptor_state(ctx, ZARN_STAGE_FRAGMENT, ZARN_DESCRIPTOR_TYPE_UBO, 0, 1);
  };
  if (!fs || !fs->reads_framebuffer) {
    if (!ctx->targets.fbfetch_enabled) return false;
    ctx->targets.fbfetch_enabled = false;
    zarn_end_rendering(ctx);
    di.fbfetch = {};
    invalidate();
    return true;
  }
  VkImageView view = VK_NULL_HANDLE;
  bool multisampled = false;
  if (ctx->targets.fb_state->nr_cbufs && ctx->targets.fb_state->cbufs[0]) {
    // What is rendered to: a multisampled transient when the attachment has one.
    const zarn_ctx_surface* surface = ctx_surface(ctx->targets.fb_state->cbufs[0].get());
    if (surface->transient) surface = surface->transient;
    view = surface->surface->image_view;
    multisampled = surface->base.texture->nr_samples > 1;
  }
  zarn_update_fs_fbfetch_key(ctx, multisampled);
  if (ctx->targets.fbfetch_enabled && di.fbfetch.imageView == view) return false;
  di.fbfetch = {.sampler = VK_NULL_HANDLE, .imageView = view, .imageLayout = VK_IMAGE_LAYOUT_GENERAL};
  invalidate();
  if (ctx->targets.fbfetch_enabled) return false;
  ctx->targets.fbfetch_enabled = true;
  zarn_end_rendering(ctx);
  return true;
}

void zarn_update_feedback_loop_mask(zarn_context* ctx, unsigned slot, uint16_t mask) {
  zarn_screen* screen = screen_of(ctx);
  if (mask == ctx->targets.feedback_loops) return;
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  if (slot == zarn_depth_stencil_slot) {
    if (!screen->driver_workarounds.always_feedback_loop_zs && state.feedback_loop_zs) {
      state.feedback_loop_zs = false;
      state.dirty = true;
    }
  } else if (!screen->driver_workarounds.always_feedback_loop && state.feedback_loop) {
    state.feedback_loop = false;
    state.dirty = true;
  }
  ctx->targets.feedback_loops = mask;
  zarn_update_feedback_loop_dynamic_state(ctx);
}

void zarn_update_barriers(zarn_context* ctx, bool is_compute) {
  zarn_screen* screen = screen_of(ctx);
  zarn_barrier_set*& current = ctx->current_barriers[is_compute];
  if (!current || current->empty()) return;
  zarn_barrier_set* next = current == &ctx->need_barriers[is_compute][0] ? &ctx->need_barriers[is_compute][1]
                                                                         : &ctx->need_barriers[is_compute][0];
  const zarn_side side = is_compute ? ZARN_SIDE_COMPUTE : ZARN_SIDE_GRAPHICS;
  const zarn_side other = is_compute ? ZARN_SIDE_GRAPHICS : ZARN_SIDE_COMPUTE;
  for (const auto& [key, held] : *current) {
    zarn_resource* res = held.get();
    if (!res->bind_count[side]) continue;  // its last binding went since, in another context
    const VkAccessFlags access = res->bound_access[side];
    const VkPipelineStageFlags stages =
        is_compute ? VkPipelineStageFlags(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT)
                   : res->bound_stages & ~VkPipelineStageFlags(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    if (res->target == PIPE_BUFFER) {
      screen->buffer_barrier(ctx, res, access, stages);
    } else {
      // A depth/stencil attachment that the pass only reads is sampled in its read-only layout, not in a loop.
      const uint16_t read_only = zarn_zs_attachment_written(ctx) ? 0 : uint16_t(1u << zarn_depth_stencil_slot);
      if (!is_compute && res->fb_bind_count && res->sampled_count[ZARN_SIDE_GRAPHICS])
        if (const uint16_t loops = sampled_attachment_slots(ctx, res) & ~ctx->targets.feedback_loops & ~read_only)
          enter_feedback_loop(ctx, loops);
      screen->image_barrier(ctx, res, zarn_sampled_image_layout(ctx, res, is_compute), access, stages);
      zarn_refresh_sampled_layouts(ctx, res, side);
    }
    // The barrier may have gone to the reordered command buffer, but the draw or dispatch reads the resource from the
    // main one, in the layout just set: nothing later in the batch may be moved ahead of it, no write and, for an
    // image, no change of layout either.
    if (!(ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT)) {
      res->obj->unordered_read = false;
      if (res->target != PIPE_BUFFER || zarn_access_has_write(access)) res->obj->unordered_write = false;
    }
    if (res->bind_count[other]) next->insert(res);  // the other side's work may move it again
  }
  current->clear();
  current = next;
}

void zarn_update_feedback_loop_dynamic_state(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  if (!screen->info.have_EXT_attachment_feedback_loop_dynamic_state || !ctx->bs) return;
  VkImageAspectFlags aspects = 0;
  if (ctx->targets.feedback_loops & ((1u << zarn_depth_stencil_slot) - 1)) aspects |= VK_IMAGE_ASPECT_COLOR_BIT;
  if (ctx->targets.feedback_loops & (1u << zarn_depth_stencil_slot))
    aspects |= VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  VK_CALL(screen->vk, vkCmdSetAttachmentFeedbackLoopEnableEXT)(ctx->bs->main_cmdbuf, aspects);
}

VkExtent2D zarn_fit_sample_location_grid(VkExtent2D grid, unsigned samples) {
  // Halving an even side keeps it a divisor of the device's; an odd side can only become 1.
  const auto shrink = [](uint32_t& side) { side = side % 2 ? 1 : side / 2; };
  while (uint64_t(grid.width) * grid.height * std::max(samples, 1u) > zarn_sample_locations_bytes &&
         grid.width * grid.height > 1)
    shrink(grid.width >= grid.height ? grid.width : grid.height);
  return grid;
}

void zarn_update_sample_locations_enabled(zarn_context* ctx) {
  const zarn_screen* screen = screen_of(ctx);
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const unsigned samples = state.rast_samples + 1u;
  const bool enabled = ctx->fixed.sample_locations_given && samples > 1 &&
                       screen->info.have_EXT_extended_dynamic_state && (screen->sample_location_counts & samples);
  if (state.sample_locations_enabled != enabled) {
    state.sample_locations_enabled = enabled;
    state.dirty = true;
    ctx->mark_dirty(zarn_dirty::sample_locations_enable);
  }
  ctx->set_dirty(zarn_dirty::sample_locations, enabled);
}

void zarn_update_sample_locations(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  if (!ctx->gfx_pipeline_state.sample_locations_enabled || !ctx->is_dirty(zarn_dirty::sample_locations)) return;
  const unsigned samples = ctx->gfx_pipeline_state.rast_samples + 1;
  const VkExtent2D grid = sample_location_grid(*screen, samples);
  const unsigned count = grid.width * grid.height * samples;
  for (unsigned i = 0; i < count; i++) {
    const uint8_t packed = ctx->fixed.sample_locations->packed[i];
    ctx->fixed.sample_locations->locations[i] = {float(packed & 0xF) / 16.0f, float(16 - (packed >> 4)) / 16.0f};
  }
  // The flag stays for the next draw, which records the locations in its command buffer.
}

void zarn_set_sample_locations_info(zarn_context* ctx, VkSampleLocationsInfoEXT* out) {
  zarn_screen* screen = screen_of(ctx);
  const unsigned samples = std::bit_ceil(ctx->gfx_pipeline_state.rast_samples + 1u);
  const VkExtent2D grid = sample_location_grid(*screen, samples);
  *out = {.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT,
          .sampleLocationsPerPixel = VkSampleCountFlagBits(samples),
          .sampleLocationGridSize = grid,
          .sampleLocationsCount = samples * grid.width * grid.height,
          .pSampleLocations = ctx->fixed.sample_locations->locations};
}

void zarn_update_rp_info_without_tc(zarn_context* ctx) {
  tc_pass_usage& usage = *ctx->targets.own_pass_usage;
  const bool before = zarn_pass_uses_zs(usage);
  usage.cbuf_fbfetch = ctx->targets.fbfetch_outputs & 0xff;
  usage.zsbuf_fbfetch = false;
  // Without the threaded context's record the bound state's use of depth/stencil is unknown here: a bound
  // attachment takes part in every pass.
  usage.zsbuf_write_fs = false;
  usage.zsbuf_write_dsa = ctx->targets.fb_state->zsbuf != nullptr;
  usage.zsbuf_read_dsa = ctx->targets.fb_state->zsbuf != nullptr;
  if (before != zarn_pass_uses_zs(usage)) ctx->mark_dirty(zarn_dirty::attachment_layouts);
}

void zarn_set_framebuffer_state(pipe_context* pipe, const pipe_framebuffer_state& state) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  const unsigned layers = zarn_framebuffer_get_num_layers(state);
  const unsigned old_samples = ctx->gfx_pipeline_state.rast_samples + 1;

  keep_or_record_clears(ctx, state, layers);
  zarn_end_rendering(ctx);
  // A view that waited for a format-mutable resource is made now, outside rendering, where its storage can change.
  for (unsigned i = 0; i < state.nr_cbufs; i++)
    if (state.cbufs[i]) zarn_surface_complete_deferred(ctx, ctx_surface(state.cbufs[i].get()));
  if (state.zsbuf) zarn_surface_complete_deferred(ctx, ctx_surface(state.zsbuf.get()));

  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  const uint16_t old_width = fb.width, old_height = fb.height;
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    pipe_surface* old = fb.cbufs[i].get();
    pipe_surface* next = i < state.nr_cbufs ? state.cbufs[i].get() : nullptr;
    if (old && next && !ctx_surface(old)->transient != !ctx_surface(next)->transient)
      ctx->mark_dirty(zarn_dirty::framebuffer_scope);
    unbind_fb_surface(ctx, old, i, old != next);
    if (old && ctx->needs_present.get() == old->texture.get()) ctx->needs_present = nullptr;
  }
  unbind_fb_surface(ctx, fb.zsbuf.get(), zarn_depth_stencil_slot, fb.zsbuf != state.zsbuf);
  if (fb.zsbuf && fb.zsbuf != state.zsbuf) {
    zarn_resource* res = resource_of(fb.zsbuf.get());
    if (res->obj->sample_locations_need_evaluation)
      screen->image_barrier(ctx, res, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }

  ctx->mark_dirty_if(zarn_dirty::framebuffer_scope, fb.nr_cbufs != state.nr_cbufs || !fb.zsbuf != !state.zsbuf);
  if (ctx->track_renderpasses) ctx->mark_dirty_if(zarn_dirty::framebuffer_scope, fb.resolve != state.resolve);
  if (fb.nr_cbufs != state.nr_cbufs && screen->have_full_ds3) {
    // The per-attachment blend states were set for the old count only: attachments added since hold whatever the
    // command buffer last had, so the next draw sets them for every attachment again.
    if (state.nr_cbufs) ctx->mark_dirty(zarn_dirty::ds3_blend_attachments);
  }

  // The copy holds its own references.
  ctx->targets.fb_state = state;
  if (!fb.resolve) {
    ctx->targets.resolve_surface = nullptr;
  } else if (!ctx->targets.resolve_surface || ctx->targets.resolve_surface->texture != fb.resolve) {
    pipe_surface templ{};
    templ.format = fb.resolve->format;
    ctx->targets.resolve_surface = ref<pipe_surface>::adopt(ctx->create_surface(ctx, fb.resolve.get(), templ));
  }
  ctx->mark_dirty_if(zarn_dirty::framebuffer_scope, zarn_update_fbfetch(ctx));
  zarn_update_fs_fragcolor_key(ctx);
  zarn_update_fs_output_types_key(ctx);

  ctx->targets.dynamic_render.colorAttachmentCount = fb.nr_cbufs;
  ctx->gfx_pipeline_state.rendering_info.colorAttachmentCount = fb.nr_cbufs;
  ctx->targets.fb_layer_mismatch = 0;
  ctx->targets.transient_attachments = 0;
  ctx->targets.void_clears = 0;
  ctx->mark_dirty_if(zarn_dirty::framebuffer_scope, ctx->targets.dynamic_render.layerCount != layers ||
                                                        ctx->targets.dynamic_render.viewMask != fb.view_mask);
  ctx->targets.dynamic_render.renderArea.extent = {fb.width, fb.height};
  ctx->targets.dynamic_render.layerCount = layers;
  ctx->targets.dynamic_render.viewMask = fb.view_mask;

  unsigned samples = fb.samples;
  const auto bind = [&](pipe_surface* surface, unsigned slot) {
    zarn_ctx_surface* zsurface = ctx_surface(surface);
    zarn_resource* res = resource_of(surface);
    if (zsurface->transient || surface->nr_samples > 1) ctx->targets.transient_attachments |= 1u << slot;
    if (!samples)
      samples = std::max<unsigned>({surface->nr_samples,
                                    zsurface->transient ? zsurface->transient->base.texture->nr_samples : 1u,
                                    res->nr_samples, 1u});
    if (layers < unsigned(surface->u.tex.last_layer - surface->u.tex.first_layer + 1))
      ctx->targets.fb_layer_mismatch |= 1u << slot;
    res->fb_binds |= 1u << slot;
    zarn_batch_reference_resource(ctx, res);
    // A sampled image that becomes an attachment again shares its layout with rendering from now on: its
    // descriptors take that layout, and the next draw's barriers move it there, as when it left the framebuffer.
    if (!res->fb_bind_count++ && res->bind_count[ZARN_SIDE_GRAPHICS] &&
        !(ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS)) {
      zarn_refresh_sampled_layouts(ctx, res, ZARN_SIDE_GRAPHICS);
      zarn_layout_barrier_check(ctx, res, ZARN_SIDE_GRAPHICS);
    }
  };
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    pipe_surface* surface = fb.cbufs[i].get();
    if (!surface) continue;
    bind(surface, i);
    // An image whose alpha the format leaves out reads as opaque only once something has been written.
    const zarn_resource* res = resource_of(surface);
    if (format_is_rgbx(surface->format) && !res->valid &&
        (!(ctx->targets.clears_enabled & (ZARN_CLEAR_COLOR0 << i)) || !zarn_fb_clear_is_full(ctx, i)))
      ctx->targets.void_clears |= 1u << i;
  }
  if (fb.zsbuf) {
    bind(fb.zsbuf.get(), zarn_depth_stencil_slot);
    ctx->targets.depth_bias_scale_factor = depth_bias_scale(screen, fb.zsbuf->format);
  }

  samples = std::max(samples, 1u);
  if (uses_render_pass(ctx)) zarn_update_framebuffer_object(ctx);
  if (old_width != fb.width || old_height != fb.height) ctx->mark_dirty(zarn_dirty::scissors);
  if (samples != old_samples) {
    ctx->gfx_pipeline_state.rast_samples = samples - 1;
    ctx->gfx_pipeline_state.dirty = true;
    zarn_update_sample_locations_enabled(ctx);
    // Under full extended dynamic state 3 the count is the command buffer's, set again by the next draw.
    ctx->mark_dirty_if(zarn_dirty::sample_mask, screen->have_full_ds3);
    zarn_update_fs_samples_key(ctx);
  }

  if (ctx->oom_flush && !(ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT)) zarn_flush_batch(ctx, false);
  if (ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS) return;
  ctx->mark_dirty(zarn_dirty::framebuffer);
  // The draw's barriers, before its scope opens, already take the sampled layouts from the new attachments.
  if (!ctx->track_renderpasses) zarn_update_rp_info_without_tc(ctx);
}

bool zarn_batch_begin_rendering(zarn_context* ctx) {
  if (!ctx->bs) return false;
  const bool flushing = ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS;
  if (!ctx->track_renderpasses && !flushing && ctx->is_dirty(zarn_dirty::framebuffer))
    zarn_update_rp_info_without_tc(ctx);
  if (ctx->targets.in_rp) {
    if (!ctx->is_dirty(zarn_dirty::attachment_layouts)) return true;
    zarn_end_rendering(ctx);
  }
  if (ctx->targets.void_clears) {
    const uint16_t slots = ctx->targets.void_clears;
    ctx->targets.void_clears = 0;
    const color_union opaque_black{.f = {0.0f, 0.0f, 0.0f, 1.0f}};
    zarn_clear(ctx, uint32_t(slots) << 2, nullptr, opaque_black, 0.0, 0);
  }
  expand_transient_attachments(ctx);
  if (!flushing && ctx->is_dirty(zarn_dirty::framebuffer)) {
    ctx->clear_dirty(zarn_dirty::framebuffer);
    if (ctx->track_renderpasses && ctx->tc) {
      if (const tc_pass_usage* usage = tc_get_pass_usage(ctx->tc)) ctx->targets.pass_usage = usage;
    } else {
      tc_pass_usage& usage = *ctx->targets.own_pass_usage;
      const bool full = ctx->targets.rp_clears_enabled & zarn_clear_depth_stencil_bits;
      if (usage.zsbuf_clear != full) ctx->mark_dirty(zarn_dirty::load_ops);
      usage.zsbuf_clear = full;
      usage.zsbuf_clear_partial = ctx->targets.clears_enabled & zarn_clear_depth_stencil_bits;
      ctx->targets.pass_usage = &usage;
    }
  }

  // Queries run on the main command buffer only, never in a blit's pass on the reordered one.
  const bool queries = !(ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT);
  const bool queries_in_pass = !ctx->track_renderpasses || ctx->targets.pass_usage->has_query_ends;
  if (queries && !queries_in_pass) {
    zarn_resume_queries(ctx);
    zarn_update_active_query_states(ctx);  // while a restart may still end them outside the pass
  }

  std::optional<uint16_t> explicit_clears;
  if (uses_render_pass(ctx)) {
    const uint16_t mask = zarn_begin_render_pass(ctx);
    if (ctx->targets.in_rp) explicit_clears = mask;
    ctx->targets.resolve_after_pass = ctx->targets.in_rp && pass_resolves(ctx);
  } else {
    explicit_clears = begin_dynamic_rendering(ctx);
  }
  ctx->clear_dirty(zarn_dirty::attachment_layouts | zarn_dirty::load_ops | zarn_dirty::framebuffer_scope |
                   zarn_dirty::render_pass);
  if (!explicit_clears) return false;

  if (ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT)
    ctx->bs->has_reordered_work = true;
  else
    ctx->bs->has_work = true;
  ctx->queries->render_passes++;

  if (ctx->queries->conditional_rendering_active || ctx->queries->render_condition) zarn_begin_conditional_render(ctx);
  zarn_clear_framebuffer(ctx, *explicit_clears);  // and the load operations did the rest
  if (queries && queries_in_pass) {
    zarn_resume_queries(ctx);
    // The draw that opens the pass counts under these conditions; the pass stays open.
    zarn_update_active_query_states(ctx, zarn_query_update::fresh_starts_only);
  }
  return true;
}

void zarn_end_rendering(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  if (!ctx->targets.in_rp) return;
  if (ctx->queries->render_condition) zarn_stop_conditional_render(ctx);
  if (!zarn_queries_disabled(ctx) && !(ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT)) zarn_suspend_rp_queries(ctx);
  if (ctx->gfx_pipeline_state.render_pass)
    zarn_end_render_pass(ctx);
  else
    VK_CALL(screen->vk, vkCmdEndRendering)(ctx->bs->main_cmdbuf);
  ctx->targets.in_rp = false;
  // What the scope rendered is there now, and a transient holds what it resolved into its image.
  for (unsigned i = 0; i < ctx->targets.fb_state->nr_cbufs; i++)
    if (pipe_surface* surface = ctx->targets.fb_state->cbufs[i].get()) {
      zarn_resource* res = resource_of(surface);
      res->valid = true;
      ctx_surface(surface)->transient_holds = res->image_writes;
    }
  if (ctx->targets.fb_state->zsbuf && !ctx->targets.zsbuf_unused)
    resource_of(ctx->targets.fb_state->zsbuf.get())->valid = true;
  // A render pass had no resolve into the resolve resource: the blit that the threaded context dropped runs now.
  if (std::exchange(ctx->targets.resolve_after_pass, false)) {
    const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
    const pipe_surface& colour = *fb.cbufs[0];
    pipe_blit_info info{};
    info.src = {colour.texture, colour.u.tex.level, box_3d(0, 0, colour.u.tex.first_layer, int(fb.width), fb.height, 1),
                colour.format};
    info.dst = {fb.resolve, 0, box_3d(0, 0, 0, int(fb.width), fb.height, 1), fb.resolve->format};
    info.mask = PIPE_MASK_RGBA;
    info.filter = PIPE_TEX_FILTER_NEAREST;
    zarn_blit(ctx, info);
  }
}

void zarn_end_rendering_for_tc(zarn_context* ctx) {
  if (ctx->track_renderpasses && !(ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS))
    zarn_reset_pass_usage(*ctx->targets.own_pass_usage), ctx->targets.pass_usage = ctx->targets.own_pass_usage.get();
  zarn_end_rendering(ctx);
}

void zarn_end_render_pass_if_open(zarn_context* ctx) {
  if (ctx->targets.in_rp) zarn_end_rendering_for_tc(ctx);
}

void zarn_flush_resource(pipe_context* pipe, pipe_resource* pres) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  zarn_resource* res = zarn_resource_of(pres);
  if (res->swapchain) {
    // Presentation waits for the end of the frame, when pending clears have been recorded.
    ctx->needs_present = ref<pipe_resource>(pres);
    ctx->swapchain = pres;
    return;
  }
  // Another process takes it from here: its next use acquires it back. A device without the foreign queue family
  // keeps the image in its own, whose sync files alone order the other users.
  if (res->obj->exportable && screen->info.have_EXT_queue_family_foreign)
    res->queue_family = VK_QUEUE_FAMILY_FOREIGN_EXT;
}

void zarn_evaluate_depth_buffer(pipe_context* pipe) {
  zarn_context* ctx = zarn_context_of(pipe);
  if (!ctx->targets.fb_state->zsbuf) return;
  zarn_resource_object& obj = *resource_of(ctx->targets.fb_state->zsbuf.get())->obj;
  // At the standard locations the depth is already where it is read.
  if (ctx->gfx_pipeline_state.sample_locations_enabled) {
    zarn_update_sample_locations(ctx);
    zarn_set_sample_locations_info(ctx, &obj.zs_sample_locations);
    const std::span given(obj.zs_sample_locations.pSampleLocations, obj.zs_sample_locations.sampleLocationsCount);
    obj.zs_sample_location_values.assign(given.begin(), given.end());
    obj.zs_sample_locations.pSampleLocations = obj.zs_sample_location_values.data();
    obj.sample_locations_need_evaluation = true;
  }
  zarn_end_rendering_for_tc(ctx);
}

}  // namespace brelind
