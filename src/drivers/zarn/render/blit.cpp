// resource_copy_region, blits and debug labels. A blit is a plain copy where it can be, then vkCmdBlitImage, then
// vkCmdResolveImage for a multisampled source, and only then the blitter's draw.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/views/views.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/blit/cpu_copy.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/interface/flags.h"
#include "util/debug/log.h"
#include "util/format/queries.h"

namespace brelind {

namespace {

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

pipe_format format_of(const zarn_resource* res) { return res->pipe_resource::format; }

// How a box of a resource's level maps onto an image's layers and depth.
struct image_region {
  VkImageSubresourceLayers subresource;
  VkOffset3D offset;
  uint32_t depth;  // of the extent
};

bool has_layers(pipe_texture_target target) {
  switch (target) {
    case PIPE_TEXTURE_CUBE:
    case PIPE_TEXTURE_1D_ARRAY:
    case PIPE_TEXTURE_2D_ARRAY:
    case PIPE_TEXTURE_CUBE_ARRAY: return true;
    default: return false;
  }
}

image_region region_of(const zarn_resource* res, unsigned level, int x, int y, int z, int depth) {
  image_region region{{res->aspect, level, 0, 1}, {x, y, 0}, 1};
  if (res->target == PIPE_TEXTURE_1D_ARRAY && res->need_2D) {
    // A 1-D array stored as a 2-D array: the layers are rows.
    region.subresource.baseArrayLayer = uint32_t(z);
    region.subresource.layerCount = uint32_t(depth);
  } else if (res->target == PIPE_TEXTURE_3D) {
    region.offset.z = z;
    region.depth = uint32_t(depth);
  } else if (has_layers(res->target)) {
    region.subresource.baseArrayLayer = uint32_t(z);
    region.subresource.layerCount = uint32_t(depth);
  }
  return region;
}

// The level and layers of the source that a blit reads.
zarn_image_layers blit_source_layers(const pipe_blit_info& info) {
  return zarn_image_layers_of(zarn_resource_of(info.src.resource.get()), info.src.level, info.src.box);
}

pipe_scissor_state scissor_of(const pipe_box& box) {
  const auto clamp16 = [](int value) { return uint16_t(std::clamp(value, 0, 0xffff)); };
  return {clamp16(std::min(box.x, box.x + box.width)), clamp16(std::min(box.y, box.y + box.height)),
          clamp16(std::max(box.x, box.x + box.width)), clamp16(std::max(box.y, box.y + box.height))};
}

// The rectangle of the destination that a blit writes: its box, cut by the scissor; none when they do not meet.
std::optional<pipe_scissor_state> blit_written_region(const pipe_blit_info& info) {
  pipe_scissor_state region = scissor_of(info.dst.box);
  if (info.scissor_enable) {
    region.minx = std::max(region.minx, info.scissor.minx);
    region.miny = std::max(region.miny, info.scissor.miny);
    region.maxx = std::min(region.maxx, info.scissor.maxx);
    region.maxy = std::min(region.maxy, info.scissor.maxy);
    if (region.minx >= region.maxx || region.miny >= region.maxy) return std::nullopt;
  }
  return region;
}

// The resource that a blit reads: the source, or for a window-system image the one that shows its front buffer (null
// when the swapchain is gone). `reacquired` says that the source now holds the last presented image again.
zarn_resource* blit_read_resource(zarn_context* ctx, zarn_resource* src, bool* reacquired) {
  *reacquired = false;
  if (!src->obj->dt) return src;
  zarn_resource* read = nullptr;
  *reacquired = kopper_reacquire_front(ctx, src, &read);
  return read;
}

// After a blit that read a re-acquired front buffer: the image goes back to the window system.
void blit_release_front(zarn_context* ctx, zarn_resource* src, zarn_resource* dst, bool reacquired) {
  if (!reacquired) return;
  src->obj->unordered_read = false;
  dst->obj->unordered_write = false;
  kopper_flush_front_for_read(ctx, src);
}

VkImageType image_type_of(const zarn_resource* res) {
  switch (res->target) {
    case PIPE_TEXTURE_1D:
    case PIPE_TEXTURE_1D_ARRAY: return res->need_2D ? VK_IMAGE_TYPE_2D : VK_IMAGE_TYPE_1D;
    case PIPE_TEXTURE_3D: return VK_IMAGE_TYPE_3D;
    default: return VK_IMAGE_TYPE_2D;
  }
}

// Without VK_KHR_maintenance5 vkCmdCopyImage joins images of different types only when one is 2-D and the other 3-D.
bool copies_between_types(const zarn_screen* screen, const zarn_resource* src, const zarn_resource* dst) {
  const VkImageType from = image_type_of(src), to = image_type_of(dst);
  if (from == to || screen->info.have_KHR_maintenance5) return true;
  return (from == VK_IMAGE_TYPE_3D && to == VK_IMAGE_TYPE_2D) || (from == VK_IMAGE_TYPE_2D && to == VK_IMAGE_TYPE_3D);
}

// A copy between images that vkCmdCopyImage cannot join goes out to a buffer and back in, its rows and layers packed.
void copy_image_through_buffer(zarn_context* ctx, zarn_resource* dst, unsigned dst_level, const pipe_box& dst_box,
                               zarn_resource* src, unsigned src_level, const pipe_box& box) {
  const pipe_format format = format_of(src);
  const uint32_t stride = uint32_t(format_stride(format, unsigned(box.width)));
  const uint64_t layer_stride = format_2d_size(format, stride, unsigned(box.height));
  const uint64_t size = std::max(zarn_image_buffer_size(src, box, src->aspect), layer_stride * uint64_t(box.depth));
  if (size > UINT32_MAX) return;
  // The batch holds the buffer for as long as the copies need it.
  const auto staging = zarn_create_buffer(ctx->screen, uint32_t(size), 0);
  if (!staging) return;
  zarn_resource* buffer = zarn_resource_of(staging.get());
  zarn_copy_image_buffer(ctx, src, buffer, false, src_level, box, 0, stride, layer_stride, src->aspect);
  zarn_copy_image_buffer(ctx, dst, buffer, true, dst_level, dst_box, 0, stride, layer_stride, dst->aspect);
  dst->valid = true;
}

void copy_image(zarn_context* ctx, zarn_resource* dst, unsigned dst_level, unsigned dstx, unsigned dsty, unsigned dstz,
                zarn_resource* src, unsigned src_level, const pipe_box& box) {
  zarn_screen* screen = screen_of(ctx);
  const image_region from = region_of(src, src_level, box.x, box.y, box.z, box.depth);
  const image_region to = region_of(dst, dst_level, int(dstx), int(dsty), int(dstz), box.depth);
  if (src == dst && src_level == dst_level && from.offset.x == to.offset.x && from.offset.y == to.offset.y &&
      from.offset.z == to.offset.z && from.subresource.baseArrayLayer == to.subresource.baseArrayLayer)
    return;  // onto itself

  const pipe_box dst_box{int(dstx), int(dsty), int(dstz), box.width, box.height, box.depth};
  zarn_fb_clears_apply_or_discard(ctx, dst, zarn_image_layers_of(dst, dst_level, dst_box), scissor_of(dst_box), false);
  zarn_fb_clears_apply_region(ctx, src, zarn_image_layers_of(src, src_level, box), scissor_of(box));
  if (!copies_between_types(screen, src, dst) && !src->obj->dt)
    return copy_image_through_buffer(ctx, dst, dst_level, dst_box, src, src_level, box);
  // A window-system resource that holds no image, between a present and its next acquisition, is read as its front
  // buffer, as a blit reads it; one that holds an image is copied as it stands.
  bool reacquired = false;
  zarn_resource* read = src;
  if (src->obj->dt && src->obj->dt_index == zarn_no_dt_index) read = blit_read_resource(ctx, src, &reacquired);
  if (!read) return;  // nothing to read
  // A window resized ahead of its swapchain holds images of the old size: what lies beyond them is not there to read.
  pipe_box copied = box;
  if (read->obj->dt) {
    const VkExtent2D extent = kopper_image_extent(read);
    copied.width = std::clamp(int(extent.width) - box.x, 0, box.width);
    copied.height = std::clamp(int(extent.height) - box.y, 0, box.height);
    if (!copied.width || !copied.height) {
      blit_release_front(ctx, src, dst, reacquired);
      return;
    }
  }

  // The copy goes where its barriers went, a re-acquired front buffer's too.
  zarn_copy_barriers(ctx, read, dst);
  VkCommandBuffer cmdbuf = zarn_pick_barrier_cmdbuf(ctx, read, dst);
  zarn_batch_use_resource(ctx, read, false);
  zarn_batch_use_resource(ctx, dst, true);
  zarn_debug_sync_barrier(ctx, cmdbuf);
  VkImageCopy region{.srcSubresource = from.subresource,
                     .srcOffset = from.offset,
                     .dstSubresource = to.subresource,
                     .dstOffset = to.offset,
                     .extent = {uint32_t(copied.width), uint32_t(copied.height), from.depth}};
  // A 3-D image and a layered one meet depth to layers.
  if (from.subresource.layerCount != to.subresource.layerCount) {
    const uint32_t count = std::max(from.subresource.layerCount, to.subresource.layerCount);
    if (src->target == PIPE_TEXTURE_3D) region.srcSubresource.layerCount = 1;
    if (dst->target == PIPE_TEXTURE_3D) region.dstSubresource.layerCount = 1;
    region.extent.depth = std::max(from.depth, count);
  }
  const bool label =
      zarn_begin_debug_label(ctx, cmdbuf, "copy_image(%s->%s, %dx%dx%d)", zarn_format_label_name(format_of(src)),
                             zarn_format_label_name(format_of(dst)), box.width, box.height,
                             std::max<int>(box.depth, int(region.srcSubresource.layerCount)));
  VK_CALL(screen->vk, vkCmdCopyImage)(cmdbuf, read->obj->image, zarn_image_layout(ctx, read), dst->obj->image,
                                      zarn_image_layout(ctx, dst), 1, &region);
  zarn_end_debug_label(ctx, cmdbuf, label);
  dst->valid = true;
  blit_release_front(ctx, src, dst, reacquired);
}

// The full mask of a format: every colour channel, or its depth and stencil.
uint32_t full_mask(pipe_format format) {
  if (format == PIPE_FORMAT_NONE) return 0;
  if (!format_is_depth_or_stencil(format)) return PIPE_MASK_RGBA;
  return (format_has_depth(format) ? PIPE_MASK_Z : 0u) | (format_has_stencil(format) ? PIPE_MASK_S : 0u);
}

bool is_emulated(pipe_format format) {
  return format_is_alpha(format) || format_is_luminance(format) || format_is_luminance_alpha(format) ||
         format_is_red_alpha(format) || format_is_intensity(format);
}

bool native_formats_match(zarn_screen* screen, const pipe_blit_info& info) {
  const zarn_resource* src = zarn_resource_of(info.src.resource.get());
  const zarn_resource* dst = zarn_resource_of(info.dst.resource.get());
  return src->format == zarn_get_format(screen, info.src.format) &&
         dst->format == zarn_get_format(screen, info.dst.format);
}

bool condition_blocks(zarn_context* ctx, const pipe_blit_info& info) {
  return info.render_condition_enable && ctx->queries->render_condition;
}

// A box of its level, whichever way it runs: the native blit reads and writes only inside the level.
bool inside_level(const pipe_blit_region& region) {
  pipe_box box = region.box;
  const auto forwards = [](int& start, int& size) {
    if (size < 0) start += size, size = -size;
  };
  forwards(box.x, box.width);
  forwards(box.y, box.height);
  forwards(box.z, box.depth);
  return util_box_inside_resource(*region.resource, box, region.level);
}

bool inside_extent(const pipe_box& box, VkExtent2D extent) {
  return std::max(box.x, box.x + box.width) <= int(extent.width) &&
         std::max(box.y, box.y + box.height) <= int(extent.height);
}

bool can_blit_natively(zarn_context* ctx, const pipe_blit_info& info) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_resource* src = zarn_resource_of(info.src.resource.get());
  const zarn_resource* dst = zarn_resource_of(info.dst.resource.get());
  if (info.mask != full_mask(info.src.format) || info.mask != full_mask(info.dst.format)) return false;
  if (info.scissor_enable || info.swizzle_enable || info.alpha_blend || info.winrect_count ||
      condition_blocks(ctx, info))
    return false;
  if (format_is_depth_or_stencil(info.dst.format) &&
      (info.src.format != info.dst.format || info.filter == PIPE_TEX_FILTER_LINEAR))
    return false;
  if (src->nr_samples > 1 || dst->nr_samples > 1) return false;
  // Slices of a volume do not map onto layers, nor one layer count onto another.
  if ((src->target == PIPE_TEXTURE_3D) != (dst->target == PIPE_TEXTURE_3D)) return false;
  if (src->target != PIPE_TEXTURE_3D && std::abs(info.src.box.depth) != std::abs(info.dst.box.depth)) return false;
  if (!inside_level(info.src) || !inside_level(info.dst)) return false;
  // A window resized ahead of its swapchain reads images of the old size, which only the blitter may sample past.
  if (src->obj->dt && !inside_extent(info.src.box, kopper_image_extent(src))) return false;
  if (!native_formats_match(screen, info)) return false;
  if (is_emulated(info.src.format) && src->format != VK_FORMAT_A8_UNORM_KHR) return false;
  if (!(src->obj->format_features & VK_FORMAT_FEATURE_BLIT_SRC_BIT) ||
      !(dst->obj->format_features & VK_FORMAT_FEATURE_BLIT_DST_BIT))
    return false;
  if (format_is_pure_sint(info.src.format) != format_is_pure_sint(info.dst.format) ||
      format_is_pure_uint(info.src.format) != format_is_pure_uint(info.dst.format))
    return false;
  return info.filter != PIPE_TEX_FILTER_LINEAR ||
         (src->obj->format_features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
}

bool can_resolve_natively(zarn_context* ctx, const pipe_blit_info& info) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_resource* src = zarn_resource_of(info.src.resource.get());
  const zarn_resource* dst = zarn_resource_of(info.dst.resource.get());
  if (info.mask != full_mask(info.src.format) || info.mask != full_mask(info.dst.format)) return false;
  // The resolve command averages colour; what must keep one sample goes through the blitter.
  if (format_is_depth_or_stencil(info.dst.format) || info.sample0_only) return false;
  if (info.scissor_enable || info.swizzle_enable || info.alpha_blend || info.winrect_count ||
      condition_blocks(ctx, info))
    return false;
  const pipe_box& s = info.src.box;
  const pipe_box& d = info.dst.box;
  if (s.width < 0 || s.height < 0 || s.depth < 0 || d.width < 0 || d.height < 0 || d.depth < 0) return false;
  if (d.width < s.width || d.height < s.height || d.depth < s.depth) return false;
  return native_formats_match(screen, info) && src->format == dst->format;
}

// What describes a dynamic-rendering scope that is open on the main command buffer, set aside while a blit records
// its own scope on the reordered command buffer and put back afterwards. The blitter changes the framebuffer and
// restores it, so only the flags and records that those changes touch are kept; the clears still pending for the
// framebuffer wait, since the reordered command buffer runs before everything the scope recorded.
class open_scope {
 public:
  // Render passes keep framebuffer objects of their own, and feedback loops and sample-location evaluations place
  // barriers when the framebuffer changes, which the main command buffer cannot take inside the scope.
  static bool can_keep(const zarn_context* ctx) {
    if (!ctx->targets.in_rp || ctx->gfx_pipeline_state.render_pass || ctx->targets.feedback_loops) return false;
    const pipe_surface* zsbuf = ctx->targets.fb_state->zsbuf.get();
    return !zsbuf || !zarn_resource_of(zsbuf->texture.get())->obj->sample_locations_need_evaluation;
  }

  explicit open_scope(zarn_context* ctx)
      : dynamic_render_(ctx->targets.dynamic_render),
        msrtss_(ctx->targets.msrtss),
        pass_usage_(ctx->targets.pass_usage),
        clears_enabled_(std::exchange(ctx->targets.clears_enabled, 0)),
        rp_clears_enabled_(std::exchange(ctx->targets.rp_clears_enabled, 0)),
        dirty_framebuffer_(ctx->is_dirty(zarn_dirty::framebuffer)),
        fb_changed_(ctx->is_dirty(zarn_dirty::framebuffer_scope)),
        rp_changed_(ctx->is_dirty(zarn_dirty::render_pass)),
        rp_loadop_changed_(ctx->is_dirty(zarn_dirty::load_ops)),
        rp_layout_changed_(ctx->is_dirty(zarn_dirty::attachment_layouts)),
        zsbuf_readonly_(ctx->targets.zsbuf_readonly),
        zsbuf_unused_(ctx->targets.zsbuf_unused) {
    std::copy(std::begin(ctx->targets.dynamic_attachments), std::end(ctx->targets.dynamic_attachments), attachments_);
    std::memcpy(own_pass_usage_, ctx->targets.own_pass_usage.get(), TC_PASS_USAGE_BITS_SIZE);
    ctx->targets.in_rp = false;
  }

  void restore(zarn_context* ctx) const {
    ctx->targets.dynamic_render = dynamic_render_;
    ctx->targets.msrtss = msrtss_;
    std::copy(std::begin(attachments_), std::end(attachments_), ctx->targets.dynamic_attachments);
    std::memcpy(ctx->targets.own_pass_usage.get(), own_pass_usage_, TC_PASS_USAGE_BITS_SIZE);
    ctx->targets.pass_usage = pass_usage_;
    ctx->targets.clears_enabled = clears_enabled_;
    ctx->targets.rp_clears_enabled = rp_clears_enabled_;
    ctx->set_dirty(zarn_dirty::framebuffer, dirty_framebuffer_);
    ctx->set_dirty(zarn_dirty::framebuffer_scope, fb_changed_);
    ctx->set_dirty(zarn_dirty::render_pass, rp_changed_);
    ctx->set_dirty(zarn_dirty::load_ops, rp_loadop_changed_);
    ctx->set_dirty(zarn_dirty::attachment_layouts, rp_layout_changed_);
    ctx->targets.zsbuf_readonly = zsbuf_readonly_;
    ctx->targets.zsbuf_unused = zsbuf_unused_;
    ctx->targets.in_rp = true;
    // The pipelines of the scope's draws are made for its attachments again.
    const uint16_t id = zarn_get_rendering_info_id(ctx);
    if (ctx->gfx_pipeline_state.rp_state != id) {
      ctx->gfx_pipeline_state.rp_state = id;
      ctx->gfx_pipeline_state.dirty = true;
    }
  }

 private:
  VkRenderingInfo dynamic_render_;
  VkMultisampledRenderToSingleSampledInfoEXT msrtss_;
  VkRenderingAttachmentInfo attachments_[std::extent_v<decltype(zarn_render_target_record::dynamic_attachments)>];
  const tc_pass_usage* pass_usage_;
  std::byte own_pass_usage_[TC_PASS_USAGE_BITS_SIZE];  // the bits of the context's own record
  uint16_t clears_enabled_, rp_clears_enabled_;
  bool dirty_framebuffer_;
  bool fb_changed_, rp_changed_, rp_loadop_changed_, rp_layout_changed_, zsbuf_readonly_, zsbuf_unused_;
};

// Clears, barriers and batch use before a native blit or resolve; false when there is nothing to read. The command
// buffer is the main one after a re-acquired front buffer, which must be read in order.
bool prepare_native(zarn_context* ctx, const pipe_blit_info& info, VkCommandBuffer* cmdbuf, zarn_resource** read,
                    bool* reacquired) {
  zarn_resource* src = zarn_resource_of(info.src.resource.get());
  zarn_resource* dst = zarn_resource_of(info.dst.resource.get());
  zarn_blit_apply_dst_clears(ctx, info, true);
  zarn_fb_clears_apply_region(ctx, src, blit_source_layers(info), scissor_of(info.src.box));
  *read = blit_read_resource(ctx, src, reacquired);
  if (!*read) return false;
  zarn_copy_barriers(ctx, *read, dst);
  *cmdbuf = *reacquired ? ctx->bs->main_cmdbuf : zarn_pick_barrier_cmdbuf(ctx, *read, dst);
  zarn_batch_use_resource(ctx, *read, false);
  zarn_batch_use_resource(ctx, dst, true);
  return true;
}

// A native blit or resolve, named `what` in the debug label: `record` puts its one command into the command buffer,
// reading `read` in place of `src` where a front buffer had to be re-acquired.
template <class Record>
void run_native(zarn_context* ctx, const pipe_blit_info& info, const char* what, Record record) {
  zarn_resource* src = zarn_resource_of(info.src.resource.get());
  zarn_resource* dst = zarn_resource_of(info.dst.resource.get());
  VkCommandBuffer cmdbuf;
  zarn_resource* read;
  bool reacquired;
  if (!prepare_native(ctx, info, &cmdbuf, &read, &reacquired)) return;
  const bool label =
      zarn_begin_debug_label(ctx, cmdbuf, "%s(%s->%s, %dx%d->%dx%d)", what, zarn_format_label_name(info.src.format),
                             zarn_format_label_name(info.dst.format), info.src.box.width, info.src.box.height,
                             info.dst.box.width, info.dst.box.height);
  record(cmdbuf, read, src, dst);
  zarn_end_debug_label(ctx, cmdbuf, label);
  dst->valid = true;
  blit_release_front(ctx, src, dst, reacquired);
}

void blit_native(zarn_context* ctx, const pipe_blit_info& info) {
  run_native(ctx, info, "blit_native",
             [&](VkCommandBuffer cmdbuf, zarn_resource* read, zarn_resource* src, zarn_resource* dst) {
               const auto corners = [](const zarn_resource* res, const pipe_blit_region& region,
                                       VkImageSubresourceLayers* sub, VkOffset3D offsets[2]) {
                 const image_region r =
                     region_of(res, region.level, region.box.x, region.box.y, region.box.z, region.box.depth);
                 *sub = r.subresource;
                 offsets[0] = {region.box.x, region.box.y, res->target == PIPE_TEXTURE_3D ? region.box.z : 0};
                 offsets[1] = {region.box.x + region.box.width, region.box.y + region.box.height,
                               res->target == PIPE_TEXTURE_3D ? region.box.z + region.box.depth : 1};
               };
               VkImageBlit region{};
               corners(src, info.src, &region.srcSubresource, region.srcOffsets);
               corners(dst, info.dst, &region.dstSubresource, region.dstOffsets);
               VK_CALL(screen_of(ctx)->vk, vkCmdBlitImage)(
                   cmdbuf, read->obj->image, zarn_image_layout(ctx, read), dst->obj->image, zarn_image_layout(ctx, dst),
                   1, &region, info.filter == PIPE_TEX_FILTER_LINEAR ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
             });
}

void resolve_native(zarn_context* ctx, const pipe_blit_info& info) {
  run_native(ctx, info, "blit_resolve",
             [&](VkCommandBuffer cmdbuf, zarn_resource* read, zarn_resource* src, zarn_resource* dst) {
               const image_region from =
                   region_of(src, info.src.level, info.src.box.x, info.src.box.y, info.src.box.z, info.src.box.depth);
               const image_region to =
                   region_of(dst, info.dst.level, info.dst.box.x, info.dst.box.y, info.dst.box.z, info.dst.box.depth);
               // The extent stays inside both levels.
               const auto level_size = [](const zarn_resource* res, unsigned level, int origin, uint32_t size, bool y) {
                 const int extent = std::max<int>((y ? res->height0 : res->width0) >> level, 1);
                 return uint32_t(std::clamp<int>(extent - origin, 0, int(size)));
               };
               uint32_t width = uint32_t(info.src.box.width), height = uint32_t(info.src.box.height);
               width = std::min({width, level_size(src, info.src.level, info.src.box.x, width, false),
                                 level_size(dst, info.dst.level, info.dst.box.x, width, false)});
               height = std::min({height, level_size(src, info.src.level, info.src.box.y, height, true),
                                  level_size(dst, info.dst.level, info.dst.box.y, height, true)});
               const VkImageResolve region{.srcSubresource = from.subresource,
                                           .srcOffset = from.offset,
                                           .dstSubresource = to.subresource,
                                           .dstOffset = to.offset,
                                           .extent = {width, height, from.depth}};
               VK_CALL(screen_of(ctx)->vk, vkCmdResolveImage)(cmdbuf, read->obj->image, zarn_image_layout(ctx, read),
                                                              dst->obj->image, zarn_image_layout(ctx, dst), 1, &region);
             });
}

// The whole destination is written: no scissor, condition, blending, window rectangles or single sample, one
// level, every layer or slice and every channel.
bool blit_covers_destination(const pipe_blit_info& info, const zarn_resource* dst) {
  if (info.scissor_enable || info.render_condition_enable || info.alpha_blend || info.winrect_count ||
      info.dst_sample || dst->last_level != 0 || info.mask != full_mask(info.dst.format))
    return false;
  const pipe_box& box = info.dst.box;
  const int layers = dst->target == PIPE_TEXTURE_3D ? int(dst->depth0)
                     : has_layers(dst->target)      ? int(dst->array_size)
                                                    : 1;
  const int z0 = std::min(box.z, box.z + box.depth), z1 = std::max(box.z, box.z + box.depth);
  return z0 <= 0 && z1 >= layers &&
         zarn_blit_region_fills(box.x, box.x + box.width, box.y, box.y + box.height, dst->width0, dst->height0);
}

// The stencil of a blit that the blitter cannot write from a shader: cleared to 0 over the written rectangle of each
// layer, then set bit by bit where the source has it.
void blit_stencil_by_bits(zarn_context* ctx, const pipe_blit_info& info, zarn_resource* read) {
  pipe_resource& dst = *info.dst.resource;
  const pipe_box& box = info.dst.box;
  const std::optional<pipe_scissor_state> region = blit_written_region(info);
  if (!region) return;
  const pipe_scissor_state& written = *region;
  // Layer for layer when the depths match; else the first layer of each.
  const int layers = std::abs(box.depth) == std::abs(info.src.box.depth) ? std::max(std::abs(box.depth), 1) : 1;
  for (int layer = 0; layer < layers; layer++) {
    pipe_box dst_box = box, src_box = info.src.box;
    dst_box.z = int16_t(std::min(box.z, box.z + box.depth) + layer);
    src_box.z = int16_t(std::min(src_box.z, src_box.z + src_box.depth) + layer);
    dst_box.depth = src_box.depth = 1;
    const auto surface = ref<pipe_surface>::adopt(
        ctx->create_surface(ctx, &dst, util_surface_template(dst.format, info.dst.level, unsigned(dst_box.z))));
    if (!surface) {
      log_level(log_severity::error, "VORL", "ZARN: no surface for a stencil blit into %s",
                zarn_format_label_name(dst.format));
      return;
    }
    ctx->blitter->clear_depth_stencil(*surface, PIPE_CLEAR_STENCIL, 0, 0, written.minx, written.miny,
                                      unsigned(written.maxx - written.minx), unsigned(written.maxy - written.miny),
                                      zarn_blit_begin(ctx, info.render_condition_enable));
    // The fallback replaces the first fragment constant buffer and binds back only a copy of it.
    const ref<pipe_resource> constants(ctx->di->ubos[ZARN_STAGE_FRAGMENT][0].buffer);
    ctx->blitter->stencil_fallback(dst, info.dst.level, dst_box, *read, info.src.level, src_box,
                                   info.scissor_enable ? &info.scissor : nullptr,
                                   zarn_blit_begin(ctx, info.render_condition_enable));
  }
}

void blit_with_blitter(zarn_context* ctx, const pipe_blit_info& info) {
  zarn_resource* src = zarn_resource_of(info.src.resource.get());
  zarn_resource* dst = zarn_resource_of(info.dst.resource.get());
  const auto unsupported = [&](const char* what) {
    log_level(log_severity::error, "VORL", "ZARN: %s unsupported %s -> %s", what,
              zarn_format_label_name(info.src.format), zarn_format_label_name(info.dst.format));
  };
  if (!ctx->blitter) return unsupported("blit");
  // A depth/stencil blit that the blitter cannot do whole: its depth as a blit of its own, then its stencil bit by
  // bit.
  bool depth_part = false, stencil_by_bits = false;
  if (!ctx->blitter->can_blit(info)) {
    if (!format_is_depth_or_stencil(info.src.format)) return unsupported("blit");
    if (info.mask & PIPE_MASK_Z) {
      pipe_blit_info depth = info;
      depth.mask = PIPE_MASK_Z;
      depth_part = ctx->blitter->can_blit(depth);
      if (!depth_part) unsupported("depth blit");
    }
    stencil_by_bits = info.mask & PIPE_MASK_S;
    if (!stencil_by_bits && !depth_part) return unsupported("blit");
  }

  bool reacquired = false;
  if (src->obj->dt) zarn_fb_clears_apply_region(ctx, src, blit_source_layers(info), scissor_of(info.src.box));
  zarn_resource* read = blit_read_resource(ctx, src, &reacquired);
  if (!read) return;  // the swapchain is gone: there is nothing to read
  zarn_blit_apply_dst_clears(ctx, info, true);
  zarn_fb_clears_apply_region(ctx, src, blit_source_layers(info), scissor_of(info.src.box));

  // The blit draws into the destination: the clears pending on its own slots are set aside for the duration.
  const uint16_t dst_bits =
      (dst->fb_binds & ((1u << zarn_depth_stencil_slot) - 1)) << 2 |
      ((dst->fb_binds >> zarn_depth_stencil_slot) & 1 ? (ZARN_CLEAR_DEPTH | ZARN_CLEAR_STENCIL) : 0);
  const uint16_t saved_clears = ctx->targets.clears_enabled, saved_rp_clears = ctx->targets.rp_clears_enabled;
  if (dst->fb_bind_count) {
    ctx->targets.clears_enabled &= dst_bits;
    ctx->targets.rp_clears_enabled &= dst_bits;
  }

  const bool whole = !stencil_by_bits && blit_covers_destination(info, dst);
  if (whole && ctx->invalidate_resource) ctx->invalidate_resource(ctx, info.dst.resource.get());
  // The blitter views the source and draws into the destination in the blit's formats.
  for (auto [res, format] : {std::pair{read, info.src.format}, std::pair{dst, info.dst.format}})
    if (!res->swapchain && !zarn_resource_views_format(screen_of(ctx), res, zarn_get_format(screen_of(ctx), format)))
      zarn_resource_ensure_mutable(ctx, res);
  // A blit of resources that this batch has not used in order yet is recorded on the reordered command buffer, which
  // runs first: the batch's command buffer is that one for the blit, whose draws give it all of their state. Never
  // under a render condition, which the main command buffer carries, nor for a re-acquired front buffer.
  zarn_batch_state* bs = ctx->bs;
  const bool reorder = !ctx->queries->render_condition && screen_of(ctx)->info.have_KHR_dynamic_rendering &&
                       !reacquired && zarn_pick_barrier_cmdbuf(ctx, read, dst) == bs->reordered_cmdbuf;
  const VkCommandBuffer main_cmdbuf = bs->main_cmdbuf;
  const auto switch_cmdbuf = [&](VkCommandBuffer cmdbuf) {
    bs->main_cmdbuf = cmdbuf;
    zarn_emit_all_state_next(ctx);
    if (bs->descriptors) bs->descriptors->db_bound = false;  // the descriptor buffers are bound per command buffer
  };
  // A scope open on the main command buffer stays open: the blit records a scope of its own on the reordered one.
  std::optional<open_scope> kept;
  if (reorder && open_scope::can_keep(ctx))
    kept.emplace(ctx);
  else
    zarn_end_render_pass_if_open(ctx);
  if (reorder) {
    ctx->context_flags |= ZARN_CONTEXT_UNORDERED_BLIT;
    switch_cmdbuf(bs->reordered_cmdbuf);
  }
  if (zarn_blit_barriers(ctx, read, dst, whole)) {
    ctx->context_flags |= ZARN_CONTEXT_BLITTING;
    if (info.scissor_enable) ctx->context_flags |= ZARN_CONTEXT_BLIT_SCISSORED;
    if (info.filter == PIPE_TEX_FILTER_NEAREST) ctx->context_flags |= ZARN_CONTEXT_BLIT_NEAREST;
    pipe_blit_info reading = info;
    reading.src.resource = ref(read);
    if (depth_part) reading.mask = PIPE_MASK_Z;
    if (!stencil_by_bits || depth_part) ctx->blitter->blit(reading, zarn_blit_begin(ctx, info.render_condition_enable));
    if (stencil_by_bits) blit_stencil_by_bits(ctx, info, read);
    ctx->context_flags &= ~(ZARN_CONTEXT_BLITTING | ZARN_CONTEXT_BLIT_SCISSORED | ZARN_CONTEXT_BLIT_NEAREST);
  }
  if (reorder) {
    zarn_end_render_pass_if_open(ctx);
    switch_cmdbuf(main_cmdbuf);
    ctx->context_flags &= ~ZARN_CONTEXT_UNORDERED_BLIT;
    if (kept) kept->restore(ctx);
  }

  if (dst->fb_bind_count) {
    ctx->targets.clears_enabled = saved_clears & ~dst_bits;
    ctx->targets.rp_clears_enabled = saved_rp_clears & ~dst_bits;
  }
  blit_release_front(ctx, src, dst, reacquired);
}

// The planes of a depth and stencil image, one after the other, take more than its packed texels: a buffer too small
// for them gets no copy that would reach past its end.
bool planes_fit(const zarn_resource* buffer, uint32_t offset, const zarn_resource* image, const pipe_box& box) {
  if ((image->aspect & zarn_depth_and_stencil_aspects) != zarn_depth_and_stencil_aspects) return true;
  return uint64_t(offset) + zarn_image_buffer_size(image, box, image->aspect) <= buffer->width0;
}

}  // namespace

void zarn_blit_apply_dst_clears(zarn_context* ctx, const pipe_blit_info& info, bool may_discard) {
  zarn_resource* dst = zarn_resource_of(info.dst.resource.get());
  // What lies outside the rectangle that the blit writes keeps its clear.
  const std::optional<pipe_scissor_state> written = blit_written_region(info);
  if (!written) return;
  const pipe_scissor_state& region = *written;
  // A blit that blends, keeps channels or may be skipped leaves what the clear wrote showing.
  const bool replaces = info.mask == full_mask(info.dst.format) && !info.alpha_blend && !info.render_condition_enable;
  const zarn_image_layers layers = zarn_image_layers_of(dst, info.dst.level, info.dst.box);
  if (may_discard && replaces)
    zarn_fb_clears_apply_or_discard(ctx, dst, layers, region, false);
  else
    zarn_fb_clears_apply_region(ctx, dst, layers, region);
}

bool zarn_blit_region_fills(int x0, int x1, int y0, int y1, unsigned width, unsigned height) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  if (x0 == x1 || y0 == y1) return false;
  return x0 <= 0 && y0 <= 0 && x1 >= int(width) && y1 >= int(height);
}

void zarn_blit_draw_rectangle(pipe_context& pipe, pipe_box& box, blitter_context::corner_values& values) {
  const zarn_context* ctx = zarn_context_of(&pipe);
  constexpr uint8_t scissored_nearest = ZARN_CONTEXT_BLIT_SCISSORED | ZARN_CONTEXT_BLIT_NEAREST;
  if ((ctx->context_flags & scissored_nearest) != scissored_nearest) return;
  // x1' = 2 x1 - x2 and y2' = 2 y2 - y1, where they stay in range.
  const int64_t left = int64_t(box.x) - box.width, top = int64_t(box.y) + 2 * int64_t(box.height);
  if (left < INT32_MIN || top > INT32_MAX) return;
  box.x = int(left);
  box.width *= 2;
  box.height *= 2;
  // Corners in the blitter's order: left bottom, right bottom, right top, left top; s at the left, t at the top.
  constexpr unsigned left_corners[2] = {0, 3}, right_of[2] = {1, 2}, top_corners[2] = {2, 3}, bottom_of[2] = {1, 0};
  for (unsigned i = 0; i < 2; i++) {
    values[left_corners[i]][0] = 2 * values[left_corners[i]][0] - values[right_of[i]][0];
    values[top_corners[i]][1] = 2 * values[top_corners[i]][1] - values[bottom_of[i]][1];
  }
}

bool zarn_blit_region_covers(const pipe_scissor_state& region, const pipe_scissor_state& outer) {
  const auto valid = [](const pipe_scissor_state& r) { return r.minx < r.maxx && r.miny < r.maxy; };
  if (!valid(region) || !valid(outer)) return false;
  const bool intersect =
      region.minx < outer.maxx && outer.minx < region.maxx && region.miny < outer.maxy && outer.miny < region.maxy;
  return intersect && outer.minx <= region.minx && outer.miny <= region.miny && outer.maxx >= region.maxx &&
         outer.maxy >= region.maxy;
}

bool zarn_blit_barriers(zarn_context* ctx, zarn_resource* src, zarn_resource* dst, bool whole_dst) {
  zarn_screen* screen = screen_of(ctx);
  if (src && src->obj->dt ? !kopper_check_swapchain_image(ctx, src, UINT64_MAX)
                          : dst->obj->dt && !kopper_check_swapchain_image(ctx, dst, UINT64_MAX))
    return false;
  const bool zs = format_is_depth_or_stencil(format_of(dst));
  VkImageLayout layout =
      zs ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAccessFlags access = zs ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT : VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  if (!whole_dst) access |= zs ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT : VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
  VkPipelineStageFlags stages =
      zs ? VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT
         : VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  if (src == dst) {
    layout = zarn_feedback_loop_layout(screen);
    access |= VK_ACCESS_SHADER_READ_BIT;
    stages |= VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  } else if (src) {
    const bool src_zs = format_is_depth_or_stencil(format_of(src)) && (src->bind & PIPE_BIND_DEPTH_STENCIL);
    screen->image_barrier(
        ctx, src, src_zs ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
  screen->image_barrier(ctx, dst, layout, access, stages);
  if (!(ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT)) {
    if (src) src->obj->unordered_read = src->obj->unordered_write = false;
    dst->obj->unordered_read = dst->obj->unordered_write = false;
  }
  return true;
}

blitter_saved_state zarn_blit_begin(zarn_context* ctx, bool honour_condition) {
  const zarn_context_descriptors& di = *ctx->di;
  const auto stage = [ctx](zarn_stage s) { return ctx->shaders.gfx_stages[s]; };
  const zarn_buffer_binding& constants = di.ubos[ZARN_STAGE_FRAGMENT][0];
  blitter_saved_state saved{
      .blend = blend_handle::of(ctx->fixed.blend),
      .depth_stencil_alpha = depth_stencil_alpha_handle::of(ctx->fixed.depth_stencil_alpha),
      .rasterizer = rasterizer_handle::of(ctx->fixed.rasterizer),
      .vertex_elements = vertex_elements_handle::of(ctx->vertex_input.elements),
      .vs = vs_handle::of(stage(ZARN_STAGE_VERTEX)),
      .tcs = tcs_handle::of(stage(ZARN_STAGE_TESS_CTRL)),
      .tes = tes_handle::of(stage(ZARN_STAGE_TESS_EVAL)),
      .gs = gs_handle::of(stage(ZARN_STAGE_GEOMETRY)),
      .fs = fs_handle::of(stage(ZARN_STAGE_FRAGMENT)),
      .framebuffer = *ctx->targets.fb_state,
      .viewport = ctx->fixed.viewports[0],
      .scissor = ctx->fixed.scissors[0],
      .sample_mask = ctx->gfx_pipeline_state.sample_mask,
      .min_samples = ctx->gfx_pipeline_state.min_samples + 1u,
      .stencil_ref = pipe_stencil_ref{{ctx->fixed.stencil_ref[0], ctx->fixed.stencil_ref[1]}},
      .fs_constants = {.buffer = constants.buffer,
                       .buffer_offset = constants.buffer_offset,
                       .buffer_size = constants.buffer_size},
  };
  saved.vertex_buffers.assign({ctx->vertex_input.buffers, ctx->vertex_input.slot_count()});
  stream_output_target* targets[zarn_max_stream_outputs] = {};
  for (unsigned i = 0; i < di.num_so_targets; i++) targets[i] = di.so_targets[i] ? &di.so_targets[i]->base : nullptr;
  saved.stream_outputs.assign({targets, di.num_so_targets}, vorl_prim{});
  for (unsigned i = 0; i < blitter_saved_state::texture_slots; i++) {
    saved.samplers[i] = sampler_handle::of(ctx->sampler_states[ZARN_STAGE_FRAGMENT][i]);
    saved.views[i] = di.sampler_views[ZARN_STAGE_FRAGMENT][i];
  }
  const zarn_context_queries& queries = *ctx->queries;
  if (!honour_condition && queries.render_condition) {
    saved.condition_query = queries.render_condition;
    saved.condition = queries.render_condition_inverted;
    saved.condition_mode = queries.render_condition_mode;
  }
  return saved;
}

void zarn_blit(pipe_context* pipe, const pipe_blit_info& info) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_resource* src = zarn_resource_of(info.src.resource.get());
  zarn_resource* dst = zarn_resource_of(info.dst.resource.get());
  if (dst->obj->dt && !kopper_check_swapchain_image(ctx, dst, UINT64_MAX)) return;
  const bool void_alpha_source = format_is_rgbx(info.src.format) && info.src.format != info.dst.format;
  const bool resolve = src->nr_samples > 1 && dst->nr_samples <= 1;
  if (!void_alpha_source) {
    if (!resolve) {
      // A copy cannot be skipped by a render condition, so a blit under one is never made a copy.
      if (src->aspect == dst->aspect &&
          util_blit_as_copy_region(*ctx, info, info.render_condition_enable && ctx->queries->render_condition))
        return;
      if (can_blit_natively(ctx, info)) return blit_native(ctx, info);
    } else if (can_resolve_natively(ctx, info)) {
      return resolve_native(ctx, info);
    }
  }
  blit_with_blitter(ctx, info);
}

void zarn_resource_copy_region(pipe_context* pipe, pipe_resource* pdst, unsigned dst_level, unsigned dstx,
                               unsigned dsty, unsigned dstz, pipe_resource* psrc, unsigned src_level,
                               const pipe_box& src_box) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_resource* dst = zarn_resource_of(pdst);
  zarn_resource* src = zarn_resource_of(psrc);
  zarn_end_render_pass_if_open(ctx);
  if (dst->target != PIPE_BUFFER && src->target != PIPE_BUFFER) {
    copy_image(ctx, dst, dst_level, dstx, dsty, dstz, src, src_level, src_box);
  } else if (dst->target == PIPE_BUFFER && src->target == PIPE_BUFFER) {
    zarn_copy_buffer(ctx, dst, src, dstx, uint32_t(src_box.x), uint32_t(src_box.width));
  } else if (dst->target == PIPE_BUFFER) {
    if (!planes_fit(dst, dstx, src, src_box)) return;
    // Rows and layers tightly packed.
    zarn_fb_clears_apply_region(ctx, src, zarn_image_layers_of(src, src_level, src_box), scissor_of(src_box));
    const uint32_t stride = uint32_t(format_stride(format_of(src), unsigned(src_box.width)));
    const uint64_t layer_stride = format_2d_size(format_of(src), stride, unsigned(src_box.height));
    zarn_copy_image_buffer(ctx, src, dst, false, src_level, src_box, dstx, stride, layer_stride, src->aspect);
  } else {
    const pipe_box dst_box{int(dstx), int(dsty), int(dstz), src_box.width, src_box.height, src_box.depth};
    if (!planes_fit(src, uint32_t(src_box.x), dst, dst_box)) return;
    zarn_fb_clears_apply_or_discard(ctx, dst, zarn_image_layers_of(dst, dst_level, dst_box), scissor_of(dst_box),
                                    false);
    const uint32_t stride = uint32_t(format_stride(format_of(dst), unsigned(src_box.width)));
    const uint64_t layer_stride = format_2d_size(format_of(dst), stride, unsigned(src_box.height));
    zarn_copy_image_buffer(ctx, dst, src, true, dst_level, dst_box, uint32_t(src_box.x), stride, layer_stride,
                           dst->aspect);
    dst->valid = true;
  }
  if (ctx->oom_flush && !ctx->targets.in_rp && !(ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT))
    zarn_flush_batch(ctx, false);
}

const char* zarn_format_label_name(pipe_format format) {
  const char* name = format_short_name(format);
  return name && *name ? name : "???";
}

bool zarn_begin_debug_label(zarn_context* ctx, VkCommandBuffer cmdbuf, const char* format, ...) {
  zarn_screen* screen = screen_of(ctx);
  if (!zarn_debug_labels_enabled() || !screen->shared_instance ||
      !screen->shared_instance->extensions.have_EXT_debug_utils || !screen->vk.vkCmdBeginDebugUtilsLabelEXT)
    return false;
  va_list args;
  va_start(args, format);
  char text[256];
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return false;
  const VkDebugUtilsLabelEXT label{.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, .pLabelName = text};
  VK_CALL(screen->vk, vkCmdBeginDebugUtilsLabelEXT)(cmdbuf ? cmdbuf : ctx->bs->main_cmdbuf, &label);
  return true;
}

void zarn_end_debug_label(zarn_context* ctx, VkCommandBuffer cmdbuf, bool opened) {
  zarn_screen* screen = screen_of(ctx);
  if (opened) VK_CALL(screen->vk, vkCmdEndDebugUtilsLabelEXT)(cmdbuf ? cmdbuf : ctx->bs->main_cmdbuf);
}

void zarn_emit_string_marker(pipe_context* pipe, std::string_view text) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  if (!screen->vk.vkCmdInsertDebugUtilsLabelEXT) return;
  const std::string terminated(text);  // whole, however long
  const VkDebugUtilsLabelEXT label{.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, .pLabelName = terminated.c_str()};
  VK_CALL(screen->vk, vkCmdInsertDebugUtilsLabelEXT)(ctx->bs->main_cmdbuf, &label);
}

}  // namespace brelind
