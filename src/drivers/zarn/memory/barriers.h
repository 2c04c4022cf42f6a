// Pipeline barriers before each use of a resource: which command buffer takes the use, whether an earlier use
// conflicts with it, and the access record of the storage object. Transfer writes to disjoint boxes need none.
#pragma once

#include "drivers/zarn/memory/resource.h"

namespace brelind {

struct zarn_batch_state;
struct zarn_context;

// Chooses the screen's barrier operations: synchronization2 or the Vulkan 1.0 forms.
void zarn_barrier_ops_init(zarn_screen* screen);
// Whether barriers may take synchronization2's commands and stages: the device has it, and its feature is on.
bool zarn_uses_synchronization2(const zarn_screen* screen);

bool zarn_access_has_write(VkAccessFlags access);

// The one layout in which an image is both an attachment and sampled by the same draws.
VkImageLayout zarn_feedback_loop_layout(const zarn_screen* screen);

// The layout that the context's current batch finds the image in: what its own barriers left, or, before the first
// of them, what the last barrier of any context left. What the batch's commands that use the image name.
VkImageLayout zarn_image_layout(zarn_context* ctx, const zarn_resource* res);
// A layout change that the caller has recorded itself into the current batch.
void zarn_image_layout_recorded(zarn_context* ctx, zarn_resource* res, VkImageLayout layout);
// At the batch's submission, under the queue lock: the barriers that bring each image that the batch used from the
// layout that the queue's earlier work leaves it in to the one that the batch found, with every earlier access
// ordered before, where that work was another context's or left another layout, go into the batch's handover
// command buffer; the queue's record of each image takes what the batch leaves. True when there are any.
bool zarn_record_image_handovers(zarn_screen* screen, zarn_batch_state* bs);

// The command buffer for an operation that reads `src` and writes `dst` (either may be none): the reordered one when
// neither depends on work recorded earlier in the batch, else the main one.
VkCommandBuffer zarn_pick_barrier_cmdbuf(zarn_context* ctx, zarn_resource* src, zarn_resource* dst);

// Hands the image over to the foreign queue family in the layout that it has, at the end of the batch's main command
// buffer: its memory goes to a user outside this device, who takes it from there. Its next barrier takes it back.
// Nothing on a device without the foreign queue family.
void zarn_release_image_to_foreign(zarn_context* ctx, zarn_resource* res);

// With ZARN_DEBUG sync, a barrier that orders every earlier command before every later one, recorded before a copy.
void zarn_debug_sync_barrier(zarn_context* ctx, VkCommandBuffer cmdbuf);

// Image barriers before a copy from `src` to `dst`.
void zarn_copy_barriers(zarn_context* ctx, zarn_resource* src, zarn_resource* dst);
// Before a transfer write; true when it may go into the reordered command buffer.
bool zarn_image_transfer_dst_barrier(zarn_context* ctx, zarn_resource* res, unsigned level, const pipe_box& box,
                                     bool unsync);
bool zarn_buffer_transfer_dst_barrier(zarn_context* ctx, zarn_resource* res, uint32_t offset, uint32_t size);
bool zarn_transfer_write_needs_barrier(zarn_resource* res, unsigned level, const pipe_box& box);
bool zarn_buffer_src_access_is_ordered(zarn_context* ctx, zarn_resource* res, uint32_t offset, uint32_t size);

// Regions written by transfers since the last reset, per level.
void zarn_copy_box_add(zarn_context* ctx, zarn_resource* res, unsigned level, const pipe_box& box);
bool zarn_copy_box_intersects(zarn_resource* res, unsigned level, const pipe_box& box);
void zarn_copies_reset(zarn_resource* res);

}  // namespace brelind
