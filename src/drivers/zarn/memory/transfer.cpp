/*
 * Gives the CPU access to buffers and images, either by mapping their own memory or through a
 * staging buffer that is copied to or from them. A map picks one of the two ways, waits for the
 * device where it has to, and hands back a pointer together with a transfer that remembers the
 * choice. Flushing or unmapping that transfer makes the host's writes visible to the device and,
 * for a staged map, records the copy back. The subdata calls build on the same path, except that
 * texture uploads first try a host copy straight into an idle image. Work for other threads goes
 * to the screen's copy context, which has to be released after use, because the calling context
 * may be recording at the same time.
 */
#include "drivers/zarn/memory/transfer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/buffer_template.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "pipe/auxiliary/default_operations.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/auxiliary/transfer_helper.h"
#include "util/debug/log.h"
#include "util/format/queries.h"

namespace brelind {

namespace {

// Floor for the alignment that a staged buffer map keeps. The value is used as a modulus, and the
// device's own map alignment replaces it when that is larger.
constexpr uint64_t min_staging_alignment = 256;
// Maps whose synchronisation is settled already: by the caller, or by the threaded context.
constexpr uint32_t unsync_or_decided = uint32_t(PIPE_MAP_UNSYNCHRONIZED) | uint32_t(TC_MAP_DECIDED);
// Maps whose reads go through the copy context: unsynchronised ones, and those from another thread.
constexpr uint32_t other_thread_maps =
    uint32_t(PIPE_MAP_THREAD_SAFE) | uint32_t(PIPE_MAP_UNSYNCHRONIZED) | uint32_t(TC_MAP_DRIVER_THREAD_UNSYNC);
// Maps made on another thread while the context's own thread records and submits: the caller's thread-safe ones,
// and the threaded context's from the application's thread. They are unsynchronised, neither wait for the context's
// batches nor record into them, and their copies run on the screen's copy context.
constexpr uint32_t foreign_thread_maps = uint32_t(PIPE_MAP_THREAD_SAFE) | uint32_t(TC_MAP_DRIVER_THREAD_UNSYNC);

bool from_another_thread(uint32_t usage) { return usage & foreign_thread_maps; }

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

bool usage_completed(zarn_screen* screen, const zarn_bo_usage& usage) {
  return zarn_screen_usage_check_completion_fast(screen, usage.u.load());
}

// The usage is loaded once, so the null test and the wait both see the same batch even if another
// thread changes the field in between. No usage means nothing to wait for.
void wait_usage(zarn_context* ctx, zarn_bo_usage& usage, bool try_only) {
  zarn_batch_usage* u = usage.u.load();
  if (!u) return;
  if (try_only)
    zarn_batch_usage_try_wait(ctx, u);
  else
    zarn_batch_usage_wait(ctx, u);
}

// Returns null on failure. On success the caller owns the one reference, and both users adopt it
// into the transfer, so that releasing the transfer also lets go of the staging buffer.
zarn_resource* create_staging_buffer(zarn_context* ctx, uint32_t size, pipe_format format, pipe_resource_usage usage) {
  return zarn_resource_of(
      ctx->screen->resource_create(ctx->screen, zarn_buffer_template(size, format, usage, PIPE_BIND_LINEAR)));
}

// Destroys the transfer and with it the references that it holds to the resource and to the
// staging buffer. Nothing may touch the transfer afterwards.
void release_transfer(zarn_transfer* transfer) { std::unique_ptr<zarn_transfer>(transfer).reset(); }

// The transfer holds a reference to the resource, so the resource outlives its map. Allocation
// does not throw; null has to be checked before mapping goes on.
zarn_transfer* transfer_alloc(zarn_resource* res, unsigned level, uint32_t usage, const pipe_box& box) {
  return new (std::nothrow)
      zarn_transfer{pipe_transfer{.resource = ref<pipe_resource>(res), .usage = usage, .level = level, .box = box}};
}

// Makes device writes to the staging buffer visible to the host, then waits for them.
void finish_for_host(zarn_context* ctx, zarn_resource* staging) {
  // The barrier has to be recorded before the wait: waiting on the batch shows only that the copy
  // has run, while the barrier to the host stage is what makes its writes readable by the CPU.
  // Non-coherent memory still needs its mapped range invalidated after this.
  screen_of(ctx)->buffer_barrier(ctx, staging, VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT);
  zarn_batch_use_resource(ctx, staging, false);
  zarn_wait_on_batch(ctx, 0);
}

// `offset` counts from the start of the device memory, not of the object, so callers add the
// object's own offset first. Coherent memory needs no invalidation and reports success at once.
bool invalidate_mapped(zarn_screen* screen, const zarn_resource_object* obj, uint64_t offset, uint64_t size) {
  if (obj->coherent) return true;
  const VkMappedMemoryRange range = zarn_mapped_range_init(screen, obj, offset, size);
  if (VK_CALL(screen->vk, vkInvalidateMappedMemoryRanges)(screen->dev, 1, &range) == VK_SUCCESS) return true;
  log_level(log_severity::error, "VORL", "ZARN: vkInvalidateMappedMemoryRanges failed");
  return false;
}

void memory_barrier(zarn_screen* screen, VkCommandBuffer cmdbuf, VkPipelineStageFlags src_stages,
                    VkAccessFlags src_access, VkPipelineStageFlags dst_stages, VkAccessFlags dst_access) {
  const VkMemoryBarrier barrier{
      .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER, .srcAccessMask = src_access, .dstAccessMask = dst_access};
  VK_CALL(screen->vk, vkCmdPipelineBarrier)(cmdbuf, src_stages, dst_stages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// A copy between buffers for a map from another thread, on the screen's copy context under its lock, submitted
// before it returns; a copy for the host's read is waited for too. The buffers' access records belong to the
// threads of the contexts that use them, so the copy neither reads nor changes them: it waits for every earlier write
// of the queue, and the queue's later work, whichever context records it, waits for the copy. The copy context's
// batch keeps both buffers alive until the copy is done. False when there is no copy context.
bool copy_beside_context(zarn_screen* screen, zarn_resource* dst, zarn_resource* src, uint32_t dst_offset,
                         uint32_t src_offset, uint32_t size, bool for_host) {
  // Getting the copy context and releasing it are a pair on every path, including the one where no
  // context came back, so the release below stands outside the condition.
  zarn_context* copier = zarn_screen_get_copy_context(screen);
  const bool copied = copier && copier->bs;
  if (copied) {
    VkCommandBuffer cmdbuf = copier->bs->main_cmdbuf;
    // The commands go straight into the main command buffer rather than through zarn_copy_buffer,
    // so the batch is marked by hand as having work.
    copier->bs->has_work = true;
    // Stands in for the access records that this copy may not read: without knowing which stage
    // last wrote either buffer, it waits for all stages and all memory writes that come earlier on
    // the queue.
    memory_barrier(screen, cmdbuf, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                   VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
    const bool label = zarn_begin_debug_label(copier, cmdbuf, "copy_buffer(%d)", int(size));
    const VkBufferCopy region{.srcOffset = src_offset, .dstOffset = dst_offset, .size = size};
    VK_CALL(screen->vk, vkCmdCopyBuffer)(cmdbuf, src->obj->buffer, dst->obj->buffer, 1, &region);
    zarn_end_debug_label(copier, cmdbuf, label);
    // The second barrier depends on who reads the result. A staging buffer filled for a read goes
    // to the host, and the batch is waited for below; a write-back goes to whatever the queue runs
    // next, and flushing is enough.
    if (for_host)
      memory_barrier(screen, cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
    else
      memory_barrier(screen, cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
    zarn_batch_reference_resource(copier, src);
    zarn_batch_reference_resource(copier, dst);
    if (for_host)
      zarn_wait_on_batch(copier, 0);
    else
      copier->flush(copier, nullptr, 0);
  }
  zarn_screen_release_copy_context(screen);
  return copied;
}

// The staging path of a buffer map: a fresh buffer, filled first for a read; the copy runs on the screen's copy
// context when the map comes from another thread.
zarn_resource* stage_buffer(zarn_context* ctx, zarn_resource* res, zarn_transfer* transfer, uint32_t usage, bool copy) {
  zarn_screen* screen = screen_of(ctx);
  const pipe_box& box = transfer->box;
  const uint64_t alignment = std::max<uint64_t>(screen->info.props.limits.minMemoryMapAlignment, min_staging_alignment);
  // Keeps the low bits of the address that a direct map would have had. With an alignment of 256,
  // a map at byte 1000 gets offset 232, the staging buffer is 232 bytes longer than the box, and
  // the pointer handed out starts 232 bytes into it. The write-back adds the same offset to its
  // source.
  transfer->offset = uint32_t(uint64_t(box.x) % alignment);
  zarn_resource* staging =
      create_staging_buffer(ctx, uint32_t(box.width) + transfer->offset, PIPE_FORMAT_R8_UNORM, PIPE_USAGE_STAGING);
  if (!staging) return nullptr;
  // From here on the transfer owns the staging buffer. The failing returns below need no cleanup
  // of their own, since the map's entry point releases the transfer when it gets null.
  transfer->staging = ref<pipe_resource>::adopt(staging);
  // Only a read fills the staging buffer. When the old bytes are being discarded, callers pass
  // `copy` as false and the buffer's initial contents stay undefined until the host writes them.
  if (copy && (usage & PIPE_MAP_READ) && from_another_thread(usage)) {
    if (!copy_beside_context(screen, staging, res, transfer->offset, uint32_t(box.x), uint32_t(box.width), true))
      return nullptr;
  } else if (copy && (usage & PIPE_MAP_READ)) {
    // Maps from a foreign thread took the branch above, so what makes this true here is
    // PIPE_MAP_UNSYNCHRONIZED alone. Such a copy is recorded in the copy context and leaves the
    // batch being recorded in `ctx` unflushed.
    const bool other_thread = usage & other_thread_maps;
    zarn_context* copier = other_thread ? zarn_screen_get_copy_context(screen) : ctx;
    // The copy context is released even though none was returned, as in copy_beside_context.
    if (!copier) {
      zarn_screen_release_copy_context(screen);
      return nullptr;
    }
    zarn_copy_buffer(copier, staging, res, transfer->offset, uint32_t(box.x), uint32_t(box.width));
    finish_for_host(copier, staging);
    if (other_thread) zarn_screen_release_copy_context(screen);
  }
  return staging;
}

// Whether a copy that the valid range does not show yet writes into the box. Without tracked copies there is none:
// every reset of the copy boxes has moved them into the valid range.
bool pending_copy_overlaps(zarn_resource* res, const pipe_box& box) {
  return res->obj->copies_valid && zarn_copy_box_intersects(res, 0, box);
}

// Narrows `usage` step by step until it is settled whether the map is direct or staged and whether
// it must wait. The order matters: each step reads flags that earlier ones set, and
// PIPE_MAP_UNSYNCHRONIZED ends up meaning that no wait is needed, whatever the reason. The final
// flags are stored in the transfer, where flush and unmap read them. Null means failure, and the
// caller then releases the transfer.
void* map_buffer(zarn_context* ctx, zarn_resource* res, uint32_t usage, const pipe_box& box, zarn_transfer* transfer) {
  zarn_screen* screen = screen_of(ctx);
  zarn_resource_object* obj = res->obj.get();
  if (res->threaded.is_user_ptr) usage |= PIPE_MAP_PERSISTENT;
  // Waiting for the context's batches is its own thread's to do.
  const bool foreign = from_another_thread(usage);
  if (foreign) usage |= PIPE_MAP_UNSYNCHRONIZED;
  const uint32_t start = uint32_t(box.x), end = uint32_t(box.x + box.width);

  // A range that holds no data yet, and that no tracked copy is about to fill, has nothing the
  // device could be using, so a write to it need not wait. Shared buffers are left out, because
  // their valid range cannot tell what others have written.
  if ((usage & PIPE_MAP_WRITE) && !(usage & unsync_or_decided) && !res->threaded.is_shared &&
      !zarn_resource_valid_range_overlaps(res, start, end) && !pending_copy_overlaps(res, box))
    usage |= PIPE_MAP_UNSYNCHRONIZED;
  // Discarding the range 0 to `width0` discards everything, which opens the way to swapping the
  // storage below instead of staging the write.
  if ((usage & PIPE_MAP_DISCARD_RANGE) && box.x == 0 && uint32_t(box.width) == res->width0)
    usage |= PIPE_MAP_DISCARD_WHOLE_RESOURCE;

  const bool discarding = usage & (PIPE_MAP_DISCARD_RANGE | PIPE_MAP_DISCARD_WHOLE_RESOURCE);
  zarn_resource* staging = nullptr;
  if (discarding && !(usage & PIPE_MAP_PERSISTENT) && (res->flags & ZARN_RESOURCE_FLAG_NO_DIRECT_MAP)) {
    // Large buffers that are never mapped directly take the write through a staging buffer.
    usage &= ~(PIPE_MAP_DISCARD_WHOLE_RESOURCE | PIPE_MAP_UNSYNCHRONIZED);
    // Only the range is discarded now: the buffer keeps its storage and the write arrives later as
    // a copy. The unsynchronised flag comes back once the staging buffer exists, because the
    // device has no work on a buffer that was just created.
    usage |= PIPE_MAP_DISCARD_RANGE;
    staging = stage_buffer(ctx, res, transfer, usage, false);
    if (!staging) return nullptr;
    usage |= PIPE_MAP_UNSYNCHRONIZED;
  } else if ((usage & PIPE_MAP_DISCARD_WHOLE_RESOURCE) && !(usage & unsync_or_decided)) {
    // With fresh storage the write can go ahead at once. Without it, the map falls back to
    // discarding the range, and the next step decides between a direct map of an idle buffer and a
    // staging buffer.
    usage |= zarn_buffer_invalidate(ctx, res) ? PIPE_MAP_UNSYNCHRONIZED : PIPE_MAP_DISCARD_RANGE;
    // Invalidation may have replaced the storage object, so the pointer taken at the top could
    // name the old one.
    obj = res->obj.get();
  }

  // A discarding write gets here when the buffer cannot be mapped directly or might still be in
  // use. If it is host visible and the device has finished both reading and writing it, the map is
  // direct; otherwise the bytes go through a staging buffer, so neither case waits.
  if (!staging && (usage & PIPE_MAP_DISCARD_RANGE) &&
      (!obj->host_visible || !(usage & (PIPE_MAP_UNSYNCHRONIZED | PIPE_MAP_PERSISTENT)))) {
    if (obj->host_visible && usage_completed(screen, obj->bo->reads) && usage_completed(screen, obj->bo->writes)) {
      usage |= PIPE_MAP_UNSYNCHRONIZED;
    } else {
      staging = stage_buffer(ctx, res, transfer, usage, false);
      if (!staging) return nullptr;
      usage |= PIPE_MAP_UNSYNCHRONIZED;
    }
  } else if (!staging && (usage & PIPE_MAP_DONTBLOCK)) {
    // A caller that must not block gets null instead of a wait when the device still has writes
    // pending or the memory is not host visible.
    if (!obj->host_visible || !usage_completed(screen, obj->bo->writes)) return nullptr;
    usage |= PIPE_MAP_UNSYNCHRONIZED;
  } else if (!staging) {
    const VkMemoryPropertyFlags type = screen->info.mem_props.memoryTypes[obj->bo->placement].propertyFlags;
    const VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    // Reading is taken to be slow unless the memory is both host coherent and host cached, so such
    // a read is copied into a staging buffer first. Persistent maps are exempt: they need the
    // buffer's own memory, since a staged copy would not follow later changes.
    const bool slow_read = (usage & PIPE_MAP_READ) && !(usage & PIPE_MAP_PERSISTENT) && (type & cached) != cached;
    if (slow_read || !obj->host_visible) {
      staging = stage_buffer(ctx, res, transfer, usage, true);
      if (!staging) return nullptr;
      if (!foreign) usage &= ~PIPE_MAP_UNSYNCHRONIZED;
    }
  }

  // Only direct maps with unsettled synchronisation wait here. A write conflicts with device reads
  // and writes alike, so it waits for both.
  if (!(usage & PIPE_MAP_UNSYNCHRONIZED) && !staging) {
    if (usage & PIPE_MAP_WRITE) {
      if (!(usage & PIPE_MAP_READ)) {
        // A write-only map tries both waits without insisting first, so that the test below for
        // unflushed work sees the state after the attempt. A map that also reads cannot take the
        // staged way out, since its staging buffer would lack the old bytes.
        wait_usage(ctx, obj->bo->reads, true);
        wait_usage(ctx, obj->bo->writes, true);
      }
      // Still in the batch being recorded: writing through a copy saves flushing it.
      if (!(usage & PIPE_MAP_READ) &&
          (zarn_bo_usage_unflushed(obj->bo->reads) || zarn_bo_usage_unflushed(obj->bo->writes))) {
        staging = stage_buffer(ctx, res, transfer, usage, false);
        if (!staging) return nullptr;
      } else {
        wait_usage(ctx, obj->bo->reads, false);
        wait_usage(ctx, obj->bo->writes, false);
      }
    } else {
      // The host and the device may read at the same time, so a read-only map waits for device
      // writes alone.
      wait_usage(ctx, obj->bo->writes, false);
    }
    // A staged map leaves the access records and tracked copies alone, because the device work
    // that they describe on the real buffer may still be running.
    if (!staging) {
      obj->access = obj->access_stage = obj->last_write = 0;
      zarn_copies_reset(res);
    }
  }

  zarn_resource* mapped = staging ? staging : res;
  // The staging buffer starts at the box, so its offset is only the alignment remainder, while the
  // resource itself is entered at the box's first byte.
  const uint32_t map_offset = staging ? transfer->offset : start;
  if ((usage & PIPE_MAP_WRITE) && res->so_valid) res->so_valid = false;
  auto* base = static_cast<uint8_t*>(zarn_bo_map(screen, mapped->obj->bo.get()));
  if (!base) return nullptr;
  // Staged and direct maps both pass through here, so on non-coherent memory the host does not
  // read stale cache lines. On failure the mapping taken just above is given back before returning
  // null.
  if (!invalidate_mapped(screen, mapped->obj.get(), mapped->obj->offset + map_offset, uint32_t(box.width))) {
    zarn_bo_unmap(screen, mapped->obj->bo.get());
    return nullptr;
  }
  transfer->usage = usage;
  // The range counts as holding data from the moment it is mapped, not from the unmap, so a later
  // write map that overlaps it does not take it for untouched.
  if (usage & PIPE_MAP_WRITE) zarn_resource_extend_valid_range(res, start, end);
  return base + map_offset;
}

// The format of the staging buffer that holds one aspect of a depth and stencil format.
pipe_format staging_format(pipe_format format, uint32_t usage) {
  // The depth formats keep the position of the depth bits within the 32-bit word and turn the
  // stencil bits into padding, so the depth texels can be copied without shifting. Formats not
  // listed are returned unchanged.
  if (usage & PIPE_MAP_DEPTH_ONLY) {
    switch (format) {
      case PIPE_FORMAT_S8_UINT_Z24_UNORM: return PIPE_FORMAT_X8Z24_UNORM;
      case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT: return PIPE_FORMAT_Z32_FLOAT;
      case PIPE_FORMAT_Z24_UNORM_S8_UINT: return PIPE_FORMAT_Z24X8_UNORM;
      default: return format;
    }
  }
  if (usage & PIPE_MAP_STENCIL_ONLY) return PIPE_FORMAT_S8_UINT;
  return format;
}

// Has to agree with staging_format: the aspect chosen here is copied in the layout that the
// staging format describes. Both test the depth flag before the stencil one.
VkImageAspectFlags map_aspect(const zarn_resource* res, uint32_t usage) {
  if (usage & PIPE_MAP_DEPTH_ONLY) return VK_IMAGE_ASPECT_DEPTH_BIT;
  if (usage & PIPE_MAP_STENCIL_ONLY) return VK_IMAGE_ASPECT_STENCIL_BIT;
  return res->aspect;
}

// Decides how a box's z and depth are read. For arrays and cubes they select layers; for a 3-D
// image they are part of the texel offset and extent, so 3-D targets are not layered.
bool is_layered(pipe_texture_target target) {
  return target == PIPE_TEXTURE_1D_ARRAY || target == PIPE_TEXTURE_2D_ARRAY || pipe_target_is_cube(target);
}

void* map_image(zarn_context* ctx, zarn_resource* res, unsigned level, uint32_t usage, const pipe_box& box,
                zarn_transfer* transfer) {
  zarn_screen* screen = screen_of(ctx);
  zarn_resource_object* obj = res->obj.get();
  const pipe_format format = res->format == VK_FORMAT_UNDEFINED ? PIPE_FORMAT_NONE : res->internal_format;
  const format_description& desc = pixel_format_description(format);

  // Only a linear image has rows the host can address, and its memory must be host visible as
  // well. Any other image goes through the staging buffer further down.
  if (res->linear && obj->host_visible) {
    auto* base = static_cast<uint8_t*>(zarn_bo_map(screen, obj->bo.get()));
    if (!base) return nullptr;
    // A write has to outlast device reads and writes, so it waits for the batch; a read conflicts
    // only with writes.
    if (zarn_batch_usage_exists(obj->bo->reads.u) || zarn_batch_usage_exists(obj->bo->writes.u)) {
      if (usage & PIPE_MAP_WRITE)
        zarn_wait_on_batch(ctx, 0);
      else
        wait_usage(ctx, obj->bo->writes, false);
    }
    // The layout is asked for layer 0 only, and `box.z` is turned into a distance below. With a
    // 4x4 block format of 8 bytes per block, a box at x 8 and y 4 starts one row pitch plus two
    // blocks, or 16 bytes, after the layer's start.
    const VkImageSubresource subresource{
        .aspectMask = res->modifier_count ? obj->modifier_aspect : res->aspect, .mipLevel = level, .arrayLayer = 0};
    VkSubresourceLayout layout{};
    VK_CALL(screen->vk, vkGetImageSubresourceLayout)(screen->dev, obj->image, &subresource, &layout);
    transfer->stride = uint32_t(layout.rowPitch);
    transfer->layer_stride = res->target == PIPE_TEXTURE_3D ? layout.depthPitch : layout.arrayPitch;
    transfer->depth_pitch = uint32_t(layout.depthPitch);
    transfer->offset = uint32_t(layout.offset);
    // Layers of an array are arrayPitch apart, slices of a 3-D image depthPitch; in 64 bits, as images may be large.
    const uint64_t data_offset = transfer->layer_stride * uint64_t(box.z) + layout.offset +
                                 uint64_t(box.y / desc.block_height) * layout.rowPitch +
                                 uint64_t(box.x / desc.block_width) * desc.block_bytes();
    invalidate_mapped(screen, obj, obj->offset + data_offset,
                      uint64_t(box.width) * uint64_t(box.height) * desc.block_bits / 8);
    return base + data_offset;
  }

  const pipe_format staged = staging_format(format, usage);
  const format_description& staged_desc = pixel_format_description(staged);
  const uint32_t block_bytes = std::max(1u, staged_desc.block_bytes());
  // Rows are packed, in whole blocks. A 10x6 box of a format with 4x4 blocks of 8 bytes takes 3
  // blocks across and 2 down: a stride of 24 bytes and a layer stride of 48.
  transfer->stride = format_blocks_x(staged, uint32_t(box.width)) * block_bytes;
  const uint32_t rows = format_blocks_y(staged, uint32_t(box.height));
  transfer->layer_stride = uint64_t(transfer->stride) * rows;
  const uint64_t size = transfer->layer_stride * uint64_t(box.depth);
  // Buffer sizes and offsets are 32-bit here, so a larger box is refused before the cast below
  // could cut its size.
  if (size > UINT32_MAX) return nullptr;
  zarn_resource* staging = create_staging_buffer(ctx, uint32_t(size), staged,
                                                 usage & PIPE_MAP_READ ? PIPE_USAGE_STAGING : PIPE_USAGE_STREAM);
  if (!staging) return nullptr;
  transfer->staging = ref<pipe_resource>::adopt(staging);
  transfer->offset = 0;
  if (usage & PIPE_MAP_READ) {
    if (zarn_bo_usage_unflushed(obj->bo->writes)) wait_usage(ctx, obj->bo->writes, false);
    zarn_copy_image_buffer(ctx, res, staging, false, level, box, 0, transfer->stride, transfer->layer_stride,
                           map_aspect(res, usage));
    // The copy must have finished, and its result be visible to the host, before the staging
    // memory is mapped and handed out.
    finish_for_host(ctx, staging);
  }
  void* pointer = zarn_bo_map(screen, staging->obj->bo.get());
  if (!pointer) return nullptr;
  if (usage & PIPE_MAP_READ) invalidate_mapped(screen, staging->obj.get(), staging->obj->offset, size);
  return pointer;
}

}  // namespace

// Non-coherent memory is flushed and invalidated in whole atoms, so the range grows outwards to
// atom boundaries and is then cut at the object's end. With an atom of 64, offset 100 and size 50
// become start 64 and length 128; if the object ends at 160, the length is 96.
VkMappedMemoryRange zarn_mapped_range_init(zarn_screen* screen, const zarn_resource_object* obj, uint64_t offset,
                                           uint64_t size) {
  const uint64_t atom = std::max<uint64_t>(screen->info.props.limits.nonCoherentAtomSize, 1);
  const uint64_t start = offset / atom * atom;
  uint64_t length = (offset + size - start + atom - 1) / atom * atom;
  const uint64_t object_end = obj->offset + obj->size;
  if (start + length > object_end) length = object_end - start;
  return {.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE,
          .memory = zarn_bo_memory(obj->bo.get()),
          .offset = start,
          .size = length};
}

// Only records the copy in the context's batch. A caller that wants the bytes on the host has to
// submit and wait, as stage_buffer does through finish_for_host.
void zarn_copy_buffer(zarn_context* ctx, zarn_resource* dst, zarn_resource* src, uint32_t dst_offset,
                      uint32_t src_offset, uint32_t size) {
  zarn_screen* screen = screen_of(ctx);
  screen->buffer_barrier(ctx, src, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // A range that the device reads is one that a later write must wait for, whether it held data or not.
  zarn_resource_extend_valid_range(src, src_offset, src_offset + size);
  zarn_buffer_transfer_dst_barrier(ctx, dst, dst_offset, size);
  VkCommandBuffer cmdbuf = zarn_pick_barrier_cmdbuf(ctx, src, dst);
  zarn_batch_use_resource(ctx, src, false);
  zarn_batch_use_resource(ctx, dst, true);
  zarn_debug_sync_barrier(ctx, cmdbuf);
  const bool label = zarn_begin_debug_label(ctx, cmdbuf, "copy_buffer(%d)", int(size));
  const VkBufferCopy region{.srcOffset = src_offset, .dstOffset = dst_offset, .size = size};
  VK_CALL(screen->vk, vkCmdCopyBuffer)(cmdbuf, src->obj->buffer, dst->obj->buffer, 1, &region);
  zarn_end_debug_label(ctx, cmdbuf, label);
}

namespace {

// One aspect of a depth and stencil format is laid out in the buffer as its own format.
pipe_format aspect_format(pipe_format format, VkImageAspectFlags aspect) {
  if (aspect == VK_IMAGE_ASPECT_DEPTH_BIT) return staging_format(format, PIPE_MAP_DEPTH_ONLY);
  if (aspect == VK_IMAGE_ASPECT_STENCIL_BIT) return staging_format(format, PIPE_MAP_STENCIL_ONLY);
  return format;
}

void copy_one_aspect(zarn_context* ctx, zarn_resource* image, zarn_resource* buffer, bool to_image, unsigned level,
                     const pipe_box& box, uint32_t buffer_offset, uint32_t stride, uint64_t layer_stride,
                     VkImageAspectFlags aspect) {
  zarn_screen* screen = screen_of(ctx);
  const bool layered = is_layered(image->target);
  const pipe_format format = aspect_format(image->internal_format, aspect);
  const uint32_t block_bytes = std::max(1u, format_block_bytes(format));
  // Vulkan counts the buffer's row length and image height in texels, while the strides are in
  // bytes, so both are converted through blocks. A stride of 24 with 4x4 blocks of 8 bytes gives 3
  // blocks, or 12 texels; a layer stride of 48 is then 2 block rows, or 8 texels. The guards
  // against 1 keep the divisions defined.
  VkBufferImageCopy region{
      .bufferOffset = buffer_offset,
      .bufferRowLength = stride / block_bytes * format_block_width(format),
      .bufferImageHeight = uint32_t(layer_stride / std::max(stride, 1u)) * format_block_height(format),
      .imageSubresource = {aspect, level, layered ? uint32_t(box.z) : 0, layered ? uint32_t(box.depth) : 1},
      .imageOffset = {box.x, box.y, layered ? 0 : box.z},
      .imageExtent = {uint32_t(box.width), uint32_t(box.height), layered ? 1 : uint32_t(box.depth)},
  };
  // Labels count the layers of a layered image where a 3-D one has its depth.
  const int extent_depth = std::max(box.depth, int(region.imageSubresource.layerCount));
  // A window-system image is written only once acquired; its front buffer is read from the resource that holds it.
  zarn_resource* const shown = image;
  bool reacquired = false;
  // When the swapchain image cannot be acquired, the copy is dropped without an error, as there is
  // no image to write.
  if (image->obj->dt && to_image && !kopper_check_swapchain_image(ctx, image, UINT64_MAX)) return;
  if (image->obj->dt && !to_image) {
    zarn_resource* front = nullptr;
    reacquired = kopper_reacquire_front(ctx, image, &front);
    if (!front) return;  // the swapchain is gone
    image = front;
  }
  // Covers the buffer range for the barriers. map_image refuses boxes above 32 bits, so for its
  // maps the product fits.
  const uint32_t buffer_bytes = uint32_t(layer_stride * uint64_t(box.depth));
  if (to_image) {
    screen->buffer_barrier(ctx, buffer, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    zarn_resource_extend_valid_range(buffer, buffer_offset, buffer_offset + buffer_bytes);
    zarn_image_transfer_dst_barrier(ctx, image, level, box, false);
    VkCommandBuffer cmdbuf = zarn_pick_barrier_cmdbuf(ctx, buffer, image);
    zarn_batch_use_resource(ctx, buffer, false);
    zarn_batch_use_resource(ctx, image, true);
    zarn_debug_sync_barrier(ctx, cmdbuf);
    const bool label = zarn_begin_debug_label(ctx, cmdbuf, "copy_buffer2image(%s, %dx%dx%d)",
                                              zarn_format_label_name(format), box.width, box.height, extent_depth);
    VK_CALL(screen->vk, vkCmdCopyBufferToImage)(cmdbuf, buffer->obj->buffer, image->obj->image,
                                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    zarn_end_debug_label(ctx, cmdbuf, label);
  } else {
    screen->image_barrier(ctx, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                          VK_PIPELINE_STAGE_TRANSFER_BIT);
    zarn_buffer_transfer_dst_barrier(ctx, buffer, buffer_offset, buffer_bytes);
    // A reacquired front image is read in the batch's main command buffer instead of a picked one,
    // and the unordered marks are cleared below to match before the front is flushed.
    VkCommandBuffer cmdbuf = reacquired ? ctx->bs->main_cmdbuf : zarn_pick_barrier_cmdbuf(ctx, image, buffer);
    zarn_batch_use_resource(ctx, image, false);
    zarn_batch_use_resource(ctx, buffer, true);
    zarn_debug_sync_barrier(ctx, cmdbuf);
    const bool label = zarn_begin_debug_label(ctx, cmdbuf, "copy_image2buffer(%s, %dx%dx%d)",
                                              zarn_format_label_name(format), box.width, box.height, extent_depth);
    VK_CALL(screen->vk, vkCmdCopyImageToBuffer)(cmdbuf, image->obj->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                buffer->obj->buffer, 1, &region);
    zarn_end_debug_label(ctx, cmdbuf, label);
  }
  if (reacquired) {
    shown->obj->unordered_read = false;
    buffer->obj->unordered_write = false;
    kopper_flush_front_for_read(ctx, shown);
  }
}

}  // namespace

// Size of the packed planes that zarn_copy_image_buffer lays out when it copies depth and stencil
// together, so the two must stay in step. A 16x16 box with 4-byte depth and 1-byte stencil needs
// 1024 plus 256 bytes. An aspect with neither plane gives 0.
uint64_t zarn_image_buffer_size(const zarn_resource* image, const pipe_box& box, VkImageAspectFlags aspect) {
  uint64_t size = 0;
  for (const VkImageAspectFlags plane : {VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_ASPECT_STENCIL_BIT})
    if (aspect & plane) {
      const pipe_format format = aspect_format(image->internal_format, plane);
      size += format_2d_size(format, format_stride(format, unsigned(box.width)), unsigned(box.height)) *
              uint64_t(box.depth);
    }
  return size;
}

void zarn_copy_image_buffer(zarn_context* ctx, zarn_resource* image, zarn_resource* buffer, bool to_image,
                            unsigned level, const pipe_box& box, uint32_t buffer_offset, uint32_t stride,
                            uint64_t layer_stride, VkImageAspectFlags aspect) {
  // Anything but depth and stencil together is one copy with the caller's strides. With both,
  // those strides are not used: each plane gets its own packed ones, since its texel size differs
  // from that of the combined format.
  if ((aspect & zarn_depth_and_stencil_aspects) != zarn_depth_and_stencil_aspects)
    return copy_one_aspect(ctx, image, buffer, to_image, level, box, buffer_offset, stride, layer_stride, aspect);
  // A copy names one aspect: the depth plane comes first, each of its rows and layers packed, and the stencil plane
  // follows it.
  for (const VkImageAspectFlags plane : {VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_ASPECT_STENCIL_BIT}) {
    const pipe_format format = aspect_format(image->internal_format, plane);
    const auto plane_stride = uint32_t(format_stride(format, unsigned(box.width)));
    const uint64_t plane_layer = format_2d_size(format, plane_stride, unsigned(box.height));
    copy_one_aspect(ctx, image, buffer, to_image, level, box, buffer_offset, plane_stride, plane_layer, plane);
    // Moves past all layers of the depth plane, so the stencil plane starts there. For a 16x16 box
    // with 4-byte depth texels and one layer, that is 1024 bytes on.
    buffer_offset += uint32_t(plane_layer * uint64_t(box.depth));
  }
}

// Drops the contents and, if the device may still be using the storage, swaps in new storage so
// that the next write need not wait. True means exactly that the storage was replaced. False does
// not mean that the contents were kept: an idle buffer has its valid range emptied and keeps its
// storage, which can be written directly anyway.
bool zarn_buffer_invalidate(zarn_context* ctx, zarn_resource* res) {
  zarn_screen* screen = screen_of(ctx);
  // New storage would leave the application's memory behind.
  if ((res->flags & PIPE_RESOURCE_FLAG_SPARSE) || res->threaded.is_user_ptr) return false;
  // With no valid bytes and no tracked copy into the buffer, there is nothing to drop.
  if (!zarn_resource_valid_range_overlaps(res, 0, res->width0) &&
      !zarn_copy_box_intersects(res, 0, box_1d(0, int(res->width0))))
    return false;
  res->so_valid = false;
  {
    std::lock_guard guard(res->valid_range_lock);
    // A start above the end stands for an empty range. The lock is needed because maps from other
    // threads change the range too.
    res->valid_range_start = UINT32_MAX;
    res->valid_range_end = 0;
  }
  // This plain pointer is read again after the resource has let go of the object. It stays valid
  // because the batch takes its reference before the swap; that order must be kept.
  zarn_resource_object* old = res->obj.get();
  if (!zarn_batch_usage_exists(old->bo->reads.u) && !zarn_batch_usage_exists(old->bo->writes.u)) return false;
  bool linear = false;
  ref<zarn_resource_object> fresh = zarn_resource_object_create(screen, *res, &linear, {});
  if (!fresh) return false;
  // The batch keeps the old storage alive, and the resource gives up its reference.
  zarn_batch_reference_resource(ctx, res);
  res->obj = std::move(fresh);
  res->queue_family = VK_QUEUE_FAMILY_IGNORED;
  // The address belonged to the old storage, so a buffer that had one gets the address of the new
  // storage fetched now.
  if (old->device_address) zarn_resource_get_address(screen, res);
  // Descriptors name the old buffer; bindings that another context holds are rebound through the counter.
  if (ctx->di && (res->bind_count[0] || res->bind_count[1]) && !zarn_rebind_resource(ctx, res))
    zarn_announce_buffer_rebind(ctx);
  return true;
}

// `*out` is set only on success. On failure the transfer is released here, along with any staging
// buffer that it had adopted, and null is returned.
void* zarn_buffer_map(pipe_context* pctx, pipe_resource* pres, unsigned level, uint32_t usage, const pipe_box& box,
                      pipe_transfer** out) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_transfer* transfer = transfer_alloc(zarn_resource_of(pres), level, usage, box);
  if (!transfer) return nullptr;
  void* pointer = map_buffer(ctx, zarn_resource_of(pres), usage, box, transfer);
  if (!pointer) {
    release_transfer(transfer);
    return nullptr;
  }
  *out = transfer;
  return pointer;
}

void* zarn_image_map(pipe_context* pctx, pipe_resource* pres, unsigned level, uint32_t usage, const pipe_box& box,
                     pipe_transfer** out) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_resource* res = zarn_resource_of(pres);
  // Clears pending on an attachment are done before its texels are read, or dropped where they are overwritten.
  if (res->fb_bind_count && !(usage & PIPE_MAP_UNSYNCHRONIZED)) {
    // A read needs the cleared texels, so pending clears over the region are carried out. A
    // write-only map may drop them instead where it covers them. This comes before mapping, so
    // that the image copy made for a read sees the cleared contents.
    const pipe_scissor_state region{uint16_t(box.x), uint16_t(box.y), uint16_t(box.x + box.width),
                                    uint16_t(box.y + box.height)};
    const zarn_image_layers layers = zarn_image_layers_of(res, level, box);
    if (usage & PIPE_MAP_READ)
      zarn_fb_clears_apply_region(ctx, res, layers, region);
    else
      zarn_fb_clears_apply_or_discard(ctx, res, layers, region, false);
  }
  zarn_transfer* transfer = transfer_alloc(res, level, usage, box);
  if (!transfer) return nullptr;
  void* pointer = map_image(ctx, res, level, usage, box, transfer);
  if (!pointer) {
    release_transfer(transfer);
    return nullptr;
  }
  // The write is counted when the image is mapped, not when it is unmapped, and only after mapping
  // has succeeded.
  if (usage & PIPE_MAP_WRITE) {
    res->valid = true;
    res->image_writes++;
  }
  *out = transfer;
  return pointer;
}

// For a buffer, `box` is relative to the mapped box, not to the resource. For a staged image it is
// not consulted: the whole mapped box is copied back.
void zarn_transfer_flush_region(pipe_context* pctx, pipe_transfer* ptransfer, const pipe_box& box) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  auto* transfer = static_cast<zarn_transfer*>(ptransfer);
  if (!(transfer->usage & PIPE_MAP_WRITE)) return;
  zarn_resource* res = zarn_resource_of(transfer->resource.get());
  zarn_resource* staging = transfer->staging ? zarn_resource_of(transfer->staging.get()) : nullptr;
  const zarn_resource_object* written = (staging ? staging : res)->obj.get();
  if (!written->coherent) {
    // The host's writes have to be flushed before the copy below is submitted, or the device could
    // read old bytes from the staging buffer. The range spans the whole object, which avoids
    // working out a part of it.
    const VkMappedMemoryRange range = zarn_mapped_range_init(screen, written, written->offset, written->size);
    if (VK_CALL(screen->vk, vkFlushMappedMemoryRanges)(screen->dev, 1, &range) != VK_SUCCESS)
      log_level(log_severity::error, "VORL", "ZARN: vkFlushMappedMemoryRanges failed");
  }
  if (!staging) return;
  if (res->target == PIPE_BUFFER) {
    // For a map at byte 1000 with a staging offset of 232, flushing from relative byte 100 copies
    // from staging byte 332 to buffer byte 1100.
    const uint32_t src_offset = uint32_t(box.x) + transfer->offset;
    const uint32_t dst_offset = uint32_t(box.x + transfer->box.x);
    // The stored usage still carries the thread flags, so the write-back of a foreign map stays
    // out of the context's batch, just as its read did.
    if (from_another_thread(transfer->usage))
      copy_beside_context(screen, res, staging, dst_offset, src_offset, uint32_t(box.width), false);
    else
      zarn_copy_buffer(ctx, res, staging, dst_offset, src_offset, uint32_t(box.width));
  } else {
    zarn_copy_image_buffer(ctx, res, staging, true, transfer->level, transfer->box, transfer->offset, transfer->stride,
                           transfer->layer_stride, map_aspect(res, transfer->usage));
  }
}

void zarn_transfer_unmap(pipe_context* pctx, pipe_transfer* ptransfer) {
  auto* transfer = static_cast<zarn_transfer*>(ptransfer);
  // With explicit flushing the caller has already flushed the parts that it wrote, and a coherent
  // map needs no flush, so both are only released. Otherwise everything is flushed, with a box
  // that starts at zero because it is relative to the map.
  if (!(transfer->usage & (PIPE_MAP_FLUSH_EXPLICIT | PIPE_MAP_COHERENT)))
    zarn_transfer_flush_region(pctx, transfer,
                               box_3d(0, 0, 0, transfer->box.width, transfer->box.height, transfer->box.depth));
  release_transfer(transfer);
}

void zarn_buffer_unmap(pipe_context* pctx, pipe_transfer* ptransfer) {
  auto* transfer = static_cast<zarn_transfer*>(ptransfer);
  // Only a direct map made for one use gives up its host mapping here. For a staged map the
  // resource's own memory was not the one mapped.
  if ((transfer->usage & PIPE_MAP_ONCE) && !transfer->staging)
    zarn_bo_unmap(screen_of(zarn_context_of(pctx)), zarn_resource_of(transfer->resource.get())->obj->bo.get());
  zarn_transfer_unmap(pctx, transfer);
}

void zarn_buffer_subdata(pipe_context* pctx, pipe_resource* pres, uint32_t usage, uint32_t offset, uint32_t size,
                         const void* data) {
  usage |= PIPE_MAP_WRITE;
  // The caller replaces every byte of the range, so its old contents can go. That lets map_buffer
  // stage the write, or swap the storage when the range is the whole buffer, instead of waiting
  // for the device. If the map fails, the data is not written.
  if (!(usage & PIPE_MAP_DIRECTLY)) usage |= PIPE_MAP_DISCARD_RANGE;
  pipe_transfer* transfer = nullptr;
  void* pointer = zarn_buffer_map(pctx, pres, 0, usage, box_1d(int(offset), int(size)), &transfer);
  if (!pointer) return;
  std::memcpy(pointer, data, size);
  zarn_buffer_unmap(pctx, transfer);
}

namespace {

// Vulkan allows a host copy only into layouts that the device lists for it, so an image in any
// other layout has to take the staged path.
bool host_copy_layout(const zarn_screen* screen, VkImageLayout layout) {
  return std::find(screen->host_copy_dst_layouts.begin(), screen->host_copy_dst_layouts.end(), layout) !=
         screen->host_copy_dst_layouts.end();
}

// Changes the layout of all levels and layers from the CPU, without a command buffer, so the
// device must have no work on the image. Both records of the layout are updated, the one that
// recording uses and, under the queue lock, the one for the queue.
void host_transition(zarn_screen* screen, zarn_resource* res, VkImageLayout from, VkImageLayout to) {
  const VkHostImageLayoutTransitionInfoEXT transition{
      .sType = VK_STRUCTURE_TYPE_HOST_IMAGE_LAYOUT_TRANSITION_INFO_EXT,
      .image = res->obj->image,
      .oldLayout = from,
      .newLayout = to,
      .subresourceRange = {res->aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS},
  };
  VK_CALL(screen->vk, vkTransitionImageLayoutEXT)(screen->dev, 1, &transition);
  res->layout = to;
  // The image is idle: the queue's next work on it finds it so.
  std::lock_guard queue(screen->queue_lock);
  res->obj->queue_layout = to;
}

// Devices may address the host memory of a copy with 32-bit signed byte offsets, so a host copy reaches no further
// from its pointer than this.
constexpr uint64_t host_copy_reach_limit = INT32_MAX;

// Whether the device's host copy can take these rows and layers: whole blocks and whole rows apart, and within its
// reach.
bool host_copy_takes(pipe_format format, const pipe_box& box, uint64_t stride, uint64_t layer_stride) {
  // The layer stride matters only with more than one layer; for a single one it may hold anything.
  // `stride` must not be zero, which the caller checks before calling.
  const bool layers_apart = box.depth > 1;
  if (stride % format_block_bytes(format) || (layers_apart && layer_stride % stride)) return false;
  // Counts the bytes from the pointer to the end of the last row, which adds its own length and
  // not a full stride. A 100x50 box of 4-byte texels with a stride of 512 reaches 400 + 49 * 512 =
  // 25488 bytes. An overflow at any step counts as out of reach.
  uint64_t reach = format_stride(format, box.width), part = 0;
  return !__builtin_mul_overflow(uint64_t{format_blocks_y(format, box.height)} - 1, stride, &part) &&
         !__builtin_add_overflow(reach, part, &reach) &&
         !__builtin_mul_overflow(uint64_t(box.depth) - 1, layer_stride, &part) &&
         !__builtin_add_overflow(reach, part, &reach) && reach <= host_copy_reach_limit;
}

// Writes the box straight from host memory into an idle image that allows host transfers. False when the image
// cannot take the copy now, leaving it untouched.
bool host_image_copy(zarn_context* ctx, zarn_resource* res, unsigned level, uint32_t usage, const pipe_box& box,
                     const void* data, uint64_t stride, uint64_t layer_stride) {
  zarn_screen* screen = screen_of(ctx);
  zarn_resource_object* obj = res->obj.get();
  // The image must have been created for host transfers. Window-system images are refused, since
  // they may be written only once acquired.
  if (!(obj->vk_usage & VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT) || obj->dt) return false;
  // One aspect at a time: depth and stencil together reach the image through their own maps.
  if ((res->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) && (res->aspect & VK_IMAGE_ASPECT_STENCIL_BIT)) return false;
  // Pending clears belong to the context's own thread, so an upload from the application's thread
  // leaves them alone.
  if (!(usage & TC_MAP_DRIVER_THREAD_UNSYNC) && res->fb_bind_count) {
    const pipe_scissor_state region{uint16_t(box.x), uint16_t(box.y), uint16_t(box.x + box.width),
                                    uint16_t(box.y + box.height)};
    zarn_fb_clears_apply_or_discard(ctx, res, zarn_image_layers_of(res, level, box), region, false);
  }
  // Tested after the clears, because carrying one out can give the image new device work. The CPU
  // writes the image directly, so a pending read rules the copy out as much as a pending write.
  if (!usage_completed(screen, obj->bo->reads) || !usage_completed(screen, obj->bo->writes)) return false;
  // An image in one of these two layouts has not been used by the device yet and is moved to the
  // general layout before the copy. The move waits until the last refusal has passed, so a refused
  // copy does not change the layout.
  const bool fresh = res->layout == VK_IMAGE_LAYOUT_UNDEFINED || res->layout == VK_IMAGE_LAYOUT_PREINITIALIZED;
  if (!fresh && !host_copy_layout(screen, res->layout)) return false;

  const pipe_format format = res->internal_format;
  const format_description& desc = pixel_format_description(format);
  // The row length counts texels, whole blocks of them for a compressed format.
  uint32_t row_length = 0, image_height = 0;
  // Zero for row length and height tells Vulkan that the data is tightly packed. For 4x4 blocks of
  // 8 bytes, a stride of 512 is 64 blocks, or 256 texels, and a layer stride of 32768 is 64 block
  // rows, also 256 texels.
  if (desc.block_bits >= 8 && stride) {
    if (!host_copy_takes(format, box, stride, layer_stride)) return false;
    row_length = uint32_t(stride / desc.block_bytes() * desc.block_width);
    if (box.depth > 1) image_height = uint32_t(layer_stride / stride * desc.block_height);
  }
  if (fresh) host_transition(screen, res, res->layout, VK_IMAGE_LAYOUT_GENERAL);
  const bool layered = is_layered(res->target);
  const VkMemoryToImageCopyEXT region{
      .sType = VK_STRUCTURE_TYPE_MEMORY_TO_IMAGE_COPY_EXT,
      .pHostPointer = data,
      .memoryRowLength = row_length,
      .memoryImageHeight = image_height,
      .imageSubresource = {res->aspect, level, layered ? uint32_t(box.z) : 0, layered ? uint32_t(box.depth) : 1},
      .imageOffset = {box.x, box.y, layered ? 0 : box.z},
      .imageExtent = {uint32_t(box.width), uint32_t(box.height), layered ? 1 : uint32_t(box.depth)},
  };
  const VkCopyMemoryToImageInfoEXT copy{
      .sType = VK_STRUCTURE_TYPE_COPY_MEMORY_TO_IMAGE_INFO_EXT,
      .dstImage = obj->image,
      .dstImageLayout = res->layout,
      .regionCount = 1,
      .pRegions = &region,
  };
  const VkResult result = VK_CALL(screen->vk, vkCopyMemoryToImageEXT)(screen->dev, &copy);
  if (result != VK_SUCCESS) {
    log_level(log_severity::error, "VORL", "ZARN: vkCopyMemoryToImageEXT failed (%s)", vk_result_to_str(result));
    return false;
  }
  const unsigned layers = layered ? res->array_size : 1;
  // True when the box covers every texel of an image with a single level. Only then is a fresh
  // image moved on to the layout for shader reads; after a partial upload it stays in the general
  // layout, ready for the remaining pieces.
  const bool whole = res->last_level == 0 && box.x == 0 && box.y == 0 && box.z == 0 &&
                     uint32_t(box.width) == res->width0 && uint32_t(box.height) == res->height0 &&
                     uint32_t(box.depth) == (layered ? layers : res->depth0);
  if (fresh && whole && screen->host_copy_to_shader_read)
    host_transition(screen, res, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  res->valid = true;
  res->image_writes++;
  return true;
}

}  // namespace

void zarn_texture_subdata(pipe_context* pctx, pipe_resource* pres, unsigned level, uint32_t usage, const pipe_box& box,
                          const void* data, uint64_t stride, uint64_t layer_stride) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_resource* res = zarn_resource_of(pres);
  if (host_image_copy(ctx, res, level, usage, box, data, stride, layer_stride)) return;
  if (!(usage & TC_MAP_DRIVER_THREAD_UNSYNC)) {
    default_texture_subdata(pctx, pres, level, usage, box, data, stride, layer_stride);
    return;
  }
  // Called from the application's thread while the context's own thread records: the staging copy goes through
  // the screen's copy context, flushed before the texture is used.
  zarn_screen* screen = screen_of(ctx);
  zarn_context* copier = zarn_screen_get_copy_context(screen);
  if (copier) {
    // This thread holds the copy context for the length of the call, so there the upload is an
    // ordinary, synchronised one. With the flags left in, the map would skip the very
    // synchronisation that the copy context can do for itself.
    const uint32_t own_usage = usage & ~(uint32_t(TC_MAP_DRIVER_THREAD_UNSYNC) | uint32_t(PIPE_MAP_UNSYNCHRONIZED));
    default_texture_subdata(copier, pres, level, own_usage, box, data, stride, layer_stride);
    copier->flush(copier, nullptr, 0);
  }
  zarn_screen_release_copy_context(screen);
}

// For a buffer, the result of the invalidation does not matter, since nothing is mapped
// afterwards. An image keeps its storage and is only marked as holding no contents.
void zarn_invalidate_resource(pipe_context* pctx, pipe_resource* pres) {
  zarn_resource* res = zarn_resource_of(pres);
  if (res->target == PIPE_BUFFER) {
    zarn_buffer_invalidate(zarn_context_of(pctx), res);
    return;
  }
  res->valid = false;
}

// Buffers are mapped by the functions here directly, while the texture entries and region flushes
// go through the transfer helper.
void zarn_context_resource_init(zarn_context* ctx) {
  ctx->buffer_map = zarn_buffer_map;
  ctx->buffer_unmap = zarn_buffer_unmap;
  ctx->texture_map = transfer_helper_map;
  ctx->texture_unmap = transfer_helper_unmap;
  ctx->transfer_flush_region = transfer_helper_flush_region;
  ctx->buffer_subdata = zarn_buffer_subdata;
  ctx->texture_subdata = zarn_texture_subdata;
  ctx->invalidate_resource = zarn_invalidate_resource;
}

}  // namespace brelind
