// Mapping resources: buffers directly where that is safe or through a staging buffer, images directly when linear
// and visible or through a staging buffer filled and drained with copies; writes without a map; and invalidation.
#pragma once

#include "drivers/zarn/memory/resource.h"

namespace brelind {

struct zarn_context;

// A map: its resource, referenced, and when the data goes through one, the staging buffer.
struct zarn_transfer : pipe_transfer {
  ref<pipe_resource> staging;
  uint32_t offset = 0;  // of the data in the staging buffer, or in the image's memory for a direct map
  uint32_t depth_pitch = 0;
};

// Installs the mapping operations of the context.
void zarn_context_resource_init(zarn_context* ctx);

// The range of the object's memory that covers [offset, offset + size), in whole non-coherent atoms, ending at the
// object's end at most. `offset` is in the bo's memory.
VkMappedMemoryRange zarn_mapped_range_init(zarn_screen* screen, const zarn_resource_object* obj, uint64_t offset,
                                           uint64_t size);

void* zarn_buffer_map(pipe_context* pctx, pipe_resource* pres, unsigned level, uint32_t usage, const pipe_box& box,
                      pipe_transfer** transfer);
void zarn_buffer_unmap(pipe_context* pctx, pipe_transfer* transfer);
void* zarn_image_map(pipe_context* pctx, pipe_resource* pres, unsigned level, uint32_t usage, const pipe_box& box,
                     pipe_transfer** transfer);
void zarn_transfer_unmap(pipe_context* pctx, pipe_transfer* transfer);
void zarn_transfer_flush_region(pipe_context* pctx, pipe_transfer* transfer, const pipe_box& box);
void zarn_buffer_subdata(pipe_context* pctx, pipe_resource* pres, uint32_t usage, uint32_t offset, uint32_t size,
                         const void* data);
// Uploads a box: straight from host memory into an idle image that allows host transfers, else through a map.
void zarn_texture_subdata(pipe_context* pctx, pipe_resource* pres, unsigned level, uint32_t usage, const pipe_box& box,
                          const void* data, uint64_t stride, uint64_t layer_stride);
void zarn_invalidate_resource(pipe_context* pctx, pipe_resource* pres);
// Gives a busy buffer fresh storage; the old one lives on in the batches that use it. True when it did.
bool zarn_buffer_invalidate(zarn_context* ctx, zarn_resource* res);

// Copies recorded with their barriers: bytes between buffers, and a box of one level between an image and a buffer
// whose rows are `stride` bytes apart and layers `layer_stride`. Both aspects of a depth and stencil image are one
// copy each, in planes of their own: the depth plane at `buffer_offset`, its rows and layers packed in the depth
// aspect's format, then the stencil plane, one byte a texel (`stride` and `layer_stride` are not used).
void zarn_copy_buffer(zarn_context* ctx, zarn_resource* dst, zarn_resource* src, uint32_t dst_offset,
                      uint32_t src_offset, uint32_t size);
void zarn_copy_image_buffer(zarn_context* ctx, zarn_resource* image, zarn_resource* buffer, bool to_image,
                            unsigned level, const pipe_box& box, uint32_t buffer_offset, uint32_t stride,
                            uint64_t layer_stride, VkImageAspectFlags aspect);
inline constexpr VkImageAspectFlags zarn_depth_and_stencil_aspects =
    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
// The bytes that the depth and stencil planes of a box take in the buffer, for the aspects named.
uint64_t zarn_image_buffer_size(const zarn_resource* image, const pipe_box& box, VkImageAspectFlags aspect);

}  // namespace brelind
