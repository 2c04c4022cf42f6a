/*
 * Orders a batch's uses of buffers and images with pipeline barriers, and keeps the access, stage
 * and layout records that the next one is derived from. Unless unsynchronized, a barrier lands in
 * the batch's main command buffer or, where no earlier use forbids it, in the reordered one, whose
 * work moves ahead; the object's unordered flags remember the outcome. Images also get a record in
 * the batch, which submission joins to what other contexts left. Boxes of past copies let disjoint
 * transfer writes go without a barrier. zarn_barrier_ops_init runs first: the copy helpers call
 * the screen's pointers.
 */
#include "drivers/zarn/memory/barriers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "util/debug/debug_callback.h"
#include "util/debug/log.h"

namespace brelind {

namespace {

// zarn_access_has_write tests against this mask. A write bit missing here would pass for a read,
// and the barriers would then be skipped as if nothing had changed the contents.
constexpr VkAccessFlags write_accesses =
    VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
    VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT |
    VK_ACCESS_COMMAND_PREPROCESS_WRITE_BIT_NV | VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT |
    VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT | 0xF0000000u;  // the high bits are all writes
constexpr VkAccessFlags shader_accesses =
    VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
constexpr VkPipelineStageFlags all_shader_stages =
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT |
    VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT |
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
// The same as all_shader_stages without compute. The rebarrier functions use it to tell whether a
// barrier already reached the graphics shaders.
constexpr VkPipelineStageFlags graphics_shader_stages =
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT |
    VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT |
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
constexpr size_t copy_box_warning_count = 100;

// Shader and uniform accesses give the six shader stages; any other access, zero included, gives
// the transfer stage. A caller that reads vertices or indices therefore has to name its stage:
// VK_ACCESS_INDEX_READ_BIT alone would come out as transfer.
VkPipelineStageFlags default_buffer_stage(VkAccessFlags access) {
  return access & shader_accesses ? all_shader_stages : VK_PIPELINE_STAGE_TRANSFER_BIT;
}

// What each layout implies when a barrier names no stage or access.
struct layout_defaults {
  VkPipelineStageFlags stage;
  // Used when an image leaves this layout and a stage but no access was recorded for it.
  VkAccessFlags src_access;
  // Used when an image enters this layout and the caller passed no access.
  VkAccessFlags dst_access;
};

layout_defaults defaults_of(VkImageLayout layout) {
  switch (layout) {
    case VK_IMAGE_LAYOUT_UNDEFINED: return {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0};
    // The destination default contains a write, so a barrier to GENERAL that names no access is
    // handled as a write throughout image_barrier.
    case VK_IMAGE_LAYOUT_GENERAL:
      return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT,
              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      return {VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
              VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_PREINITIALIZED:
      return {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR: return {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0};
    default:
      return {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT,
              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
  }
}

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// The batch is dereferenced without a test, so a context needs a current batch before it reaches
// any barrier.
bool usage_is_current(zarn_context* ctx, const zarn_bo_usage& usage) { return zarn_bo_usage_matches(usage, *ctx->bs); }

// Whether the object may take a read or a write in the reordered command buffer.
bool unordered_eligible(zarn_context* ctx, const zarn_resource_object* obj, bool write) {
  // With both flags set, none of the object's recorded uses holds it to the main command buffer,
  // and a new one may join the reordered work.
  if (obj->unordered_read && obj->unordered_write) return true;
  // A write must not move ahead of a read that this batch has in its main command buffer.
  if (write && usage_is_current(ctx, obj->bo->reads) && !obj->unordered_read) return false;
  // Reads and writes alike must stay behind an ordered write of this batch. A write by another
  // batch is no obstacle here, because its usage does not match the current one.
  return obj->unordered_write || !usage_is_current(ctx, obj->bo->writes);
}

// The completion state of the object's storage, as the barriers see it.
struct usage_state {
  // For a read, the earlier writes have finished; for a write, the earlier reads have too.
  bool completed;
  // The current batch uses the storage. Never true together with completed.
  bool matches;
};

// An image that the batch's own barriers have already reached is in use by it, whatever its memory's usage records
// say since another context's batch took them over.
usage_state usage_of(zarn_context* ctx, zarn_resource_object* obj, bool write, bool used_by_batch = false) {
  // Returning here also leaves the unordered flags untouched, which keeps an image that this batch
  // has ordered from being freed for reordering below.
  if (used_by_batch) return {.completed = false, .matches = true};
  zarn_screen* screen = screen_of(ctx);
  // The reads matter to a write alone: two reads need no order between them, so a read counts as
  // completed once the writes have finished, even while other reads run.
  const bool writes_done = zarn_screen_usage_check_completion_fast(screen, obj->bo->writes.u.load());
  const bool reads_done = zarn_screen_usage_check_completion_fast(screen, obj->bo->reads.u.load());
  const bool completed = writes_done && (!write || reads_done);
  const bool matches = !completed && (usage_is_current(ctx, obj->bo->reads) || usage_is_current(ctx, obj->bo->writes));
  // Another context's batch that still records with the object keeps the order that its own uses set.
  const bool recorded_elsewhere = zarn_bo_usage_unflushed(obj->bo->reads) || zarn_bo_usage_unflushed(obj->bo->writes);
  // With no use in this batch and none in one still being recorded, nothing ties the object to the
  // main command buffer, and its flags are set afresh. Callers depend on this side effect:
  // unordered_eligible and zarn_pick_barrier_cmdbuf read the flags afterwards.
  if (!matches && !recorded_elsewhere) {
    obj->unordered_write = true;
    if (write || reads_done) obj->unordered_read = true;
  }
  return {completed, matches};
}

// The current batch's record of the image, made at its first use there from what the last barrier of any context left.
// None for the images whose owners outside the context hand them over: window images and those shared with other
// devices.
zarn_batch_image_state* batch_image_state(zarn_context* ctx, zarn_resource* res) {
  zarn_resource_object* obj = res->obj.get();
  if (!ctx->bs || obj->is_buffer || obj->dt || obj->exportable || res->swapchain || res->dmabuf) return nullptr;
  // Ids start at 1, which leaves 0 in an object's queue_owner to mean that no batch has handed it
  // over yet. The counter is atomic because contexts draw from it in parallel.
  static std::atomic<uint64_t> handover_ids = 0;
  if (!ctx->handover_id) ctx->handover_id = ++handover_ids;
  // An existing record is kept as it is, so first_layout stays the layout that the batch's first
  // barrier started from. The reference in the record keeps the object alive for as long as the
  // batch lists it.
  const auto [at, made] = ctx->bs->images.try_emplace(obj);
  if (made)
    at->second = {.obj = ref<zarn_resource_object>(obj),
                  .aspect = res->aspect,
                  .first_layout = res->layout,
                  .layout = res->layout,
                  .access = obj->access,
                  .access_stage = obj->access_stage};
  return &at->second;
}

// The current batch's record of the image, where it has one.
zarn_batch_image_state* find_batch_image_state(zarn_context* ctx, const zarn_resource* res) {
  // Looks up without making a record. A null resource is accepted because zarn_pick_barrier_cmdbuf
  // passes its source and destination here, and one of them may be absent.
  if (!ctx->bs || !res || res->obj->is_buffer) return nullptr;
  const auto found = ctx->bs->images.find(res->obj.get());
  return found == ctx->bs->images.end() ? nullptr : &found->second;
}

// Descriptors of the resource in the other pipeline (or in its own, for a non-shader use) must be barriered again
// before the next draw or dispatch.
void queue_image_rebarrier(zarn_context* ctx, zarn_resource* res, VkPipelineStageFlags stages) {
  // Stages other than exactly compute count as graphics. A barrier for the fragment shader
  // therefore queues the compute side alone, while one for a transfer names no graphics shader
  // stage and queues both sides, as far as the resource is bound there.
  const bool compute = stages == VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  const unsigned own = compute ? ZARN_SIDE_COMPUTE : ZARN_SIDE_GRAPHICS;
  const unsigned other = compute ? ZARN_SIDE_GRAPHICS : ZARN_SIDE_COMPUTE;
  if (res->bind_count[other] && ctx->current_barriers[other]) ctx->current_barriers[other]->insert(res);
  if (!(stages & graphics_shader_stages) && res->bind_count[own] && ctx->current_barriers[own])
    ctx->current_barriers[own]->insert(res);
}

// Queues the buffer for each side whose bindings the given stages do not cover. Stream-output
// bindings are left out of the graphics count, so a buffer bound as nothing else is not queued
// there.
void queue_buffer_rebarrier(zarn_context* ctx, zarn_resource* res, VkPipelineStageFlags stages) {
  if (res->bind_count[ZARN_SIDE_GRAPHICS] > res->so_bind_count && ctx->current_barriers[ZARN_SIDE_GRAPHICS]) {
    const bool vertex_bound = res->vb_bind_mask != 0;
    const bool vertex_input = stages & VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
    const bool shader = stages & graphics_shader_stages;
    // Tells whether the buffer is bound as more than vertex buffers. With one vertex binding and
    // one uniform binding the mask has 1 bit and the count is 2, so a barrier for vertex input
    // alone still queues the buffer for the uniform; without the uniform it would be 1 against 1,
    // and nothing is queued.
    const bool other_bindings = unsigned(std::popcount(res->vb_bind_mask)) != res->bind_count[ZARN_SIDE_GRAPHICS];
    if ((vertex_bound && !vertex_input) || (!vertex_bound && !shader) ||
        (vertex_bound && vertex_input && other_bindings && !shader))
      ctx->current_barriers[ZARN_SIDE_GRAPHICS]->insert(res);
  }
  if (res->bind_count[ZARN_SIDE_COMPUTE] && !(stages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT) &&
      ctx->current_barriers[ZARN_SIDE_COMPUTE])
    ctx->current_barriers[ZARN_SIDE_COMPUTE]->insert(res);
}

// The names of the access bits, joined by '|', for a barrier's label.
std::string access_names(VkAccessFlags access) {
  std::string names;
  // Each round names the lowest set bit, bits & -bits, and then clears it: 0b0110 gives 0b0010,
  // then 0b0100. An access of zero gives an empty string.
  for (uint32_t bits = access; bits; bits &= bits - 1) {
    if (!names.empty()) names += '|';
    names += vk_access_flag_bits_to_str(bits & -bits);
  }
  return names;
}

// How each Vulkan form records one barrier.
struct sync2_form {
  // The older stage and access bits keep their values in the 64-bit flags of this form, so they
  // are widened without translation.
  static void memory(zarn_screen* screen, VkCommandBuffer cmdbuf, VkPipelineStageFlags src_stages,
                     VkAccessFlags src_access, VkPipelineStageFlags dst_stages, VkAccessFlags dst_access) {
    const VkMemoryBarrier2 barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
                                   .srcStageMask = src_stages,
                                   .srcAccessMask = src_access,
                                   .dstStageMask = dst_stages,
                                   .dstAccessMask = dst_access};
    const VkDependencyInfo info{
        .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO, .memoryBarrierCount = 1, .pMemoryBarriers = &barrier};
    VK_CALL(screen->vk, vkCmdPipelineBarrier2)(cmdbuf, &info);
  }
  static void image(zarn_screen* screen, VkCommandBuffer cmdbuf, const VkImageMemoryBarrier& v1,
                    VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages) {
    // Built from the older structure so that image_barrier fills in one kind for both forms. The
    // pNext chain has to be carried over too, as it may hold the sample locations of a depth
    // image.
    const VkImageMemoryBarrier2 barrier{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2,
                                        .pNext = v1.pNext,
                                        .srcStageMask = src_stages,
                                        .srcAccessMask = v1.srcAccessMask,
                                        .dstStageMask = dst_stages,
                                        .dstAccessMask = v1.dstAccessMask,
                                        .oldLayout = v1.oldLayout,
                                        .newLayout = v1.newLayout,
                                        .srcQueueFamilyIndex = v1.srcQueueFamilyIndex,
                                        .dstQueueFamilyIndex = v1.dstQueueFamilyIndex,
                                        .image = v1.image,
                                        .subresourceRange = v1.subresourceRange};
    const VkDependencyInfo info{
        .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO, .imageMemoryBarrierCount = 1, .pImageMemoryBarriers = &barrier};
    VK_CALL(screen->vk, vkCmdPipelineBarrier2)(cmdbuf, &info);
  }
};

// Takes the same arguments as sync2_form, which lets the barrier templates use either. Here the
// stages belong to the command and not to the barrier structure.
struct v1_form {
  static void memory(zarn_screen* screen, VkCommandBuffer cmdbuf, VkPipelineStageFlags src_stages,
                     VkAccessFlags src_access, VkPipelineStageFlags dst_stages, VkAccessFlags dst_access) {
    const VkMemoryBarrier barrier{
        .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER, .srcAccessMask = src_access, .dstAccessMask = dst_access};
    VK_CALL(screen->vk, vkCmdPipelineBarrier)(cmdbuf, src_stages, dst_stages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
  }
  static void image(zarn_screen* screen, VkCommandBuffer cmdbuf, const VkImageMemoryBarrier& barrier,
                    VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages) {
    VK_CALL(screen->vk, vkCmdPipelineBarrier)(cmdbuf, src_stages, dst_stages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  }
};

// Decides whether a buffer access has to wait, records the barrier if so, and then stores the
// access for the next call to compare with. Two pairs of records are kept: access and access_stage
// for the main command buffer, unordered_access and its stage for the reordered one. The records
// are updated even when no barrier is needed, except on the early return, where they already cover
// the access.
template <typename Form>
void buffer_barrier(zarn_context* ctx, zarn_resource* res, VkAccessFlags access, VkPipelineStageFlags stages) {
  zarn_resource_object* obj = res->obj.get();
  if (!stages) stages = default_buffer_stage(access);
  const bool write = zarn_access_has_write(access);
  // Has to come before unordered_eligible, which reads the flags that usage_of may set.
  const usage_state usage = usage_of(ctx, obj, write);
  const bool unordered_matches = usage.matches && obj->unordered_access;
  const bool unordered = unordered_eligible(ctx, obj, write);

  // A read that the recorded accesses already hold needs nothing more, unless they are of a batch that has ended, or
  // the unordered ones of another batch: this batch's read must then be recorded, for the writes after it to wait for.
  const bool recorded_elsewhere = usage.completed || (unordered && !usage.matches);
  const VkAccessFlags recorded = unordered ? obj->unordered_access.load() : obj->access.load();
  const VkPipelineStageFlags recorded_stages =
      unordered ? obj->unordered_access_stage.load() : obj->access_stage.load();
  // If the records hold uniform and shader reads at the vertex and fragment stages, another
  // uniform read at the fragment stage ends here, while one at the compute stage goes on. A write
  // never ends here.
  if (!recorded_elsewhere && !zarn_access_has_write(recorded) && !write && (stages & ~recorded_stages) == 0 &&
      (access & ~recorded) == 0)
    return;

  // Completed implies finished writes, so there is none left for a later read to wait for, and
  // last_write is cleared with the rest.
  if (usage.completed) {
    obj->access = 0;
    obj->access_stage = 0;
    obj->last_write = 0;
  } else if (unordered && unordered_matches && obj->ordered_access_is_copied) {
    // The ordered pair was just a copy of the unordered one, so dropping it loses no use of the
    // main command buffer.
    obj->access = 0;
    obj->access_stage = 0;
  } else if (!unordered && !unordered_matches) {
    obj->unordered_access = 0;
    obj->unordered_access_stage = 0;
  }
  // The unordered pair describes the reordered work of another batch. Kept, it would be taken for
  // an access in this batch's own reordered command buffer.
  if (!usage.matches) {
    obj->unordered_access = 0;
    obj->unordered_access_stage = 0;
    obj->ordered_access_is_copied = false;
  }

  bool skip = false;
  // With reordering turned off, whatever passes the early return gets its barrier.
  if (!ctx->no_reorder) {
    // A write waits even for reads: those recorded in the same command buffer, and those of earlier batches that may
    // still run, which no submission orders before it.
    const VkAccessFlags follows = unordered_matches ? obj->unordered_access.load() : obj->access.load();
    // Reordered: with nothing recorded before, neither a read nor a write waits; after a read, a
    // write waits and another read does not; after a write, both wait. In the main command buffer
    // the barrier is left out just when no ordered access is recorded and this batch has no
    // unordered one.
    if (unordered)
      skip = !zarn_access_has_write(follows) && !(write && (unordered_matches || follows));
    else
      skip = obj->access == 0 && !unordered_matches;
  }
  // A write is visible only to the accesses and stages that the barriers after it named: a read of another kind,
  // such as a draw's indices from a buffer that a copy filled and a vertex binding read, waits for it again.
  const VkAccessFlags earlier_reads = unordered && usage.matches ? obj->unordered_access.load() : obj->access.load();
  const VkPipelineStageFlags earlier_read_stages =
      unordered && usage.matches ? obj->unordered_access_stage.load() : obj->access_stage.load();
  const bool rewaits_write = !write && obj->last_write && earlier_reads && !zarn_access_has_write(earlier_reads) &&
                             ((access & ~earlier_reads) || (stages & ~earlier_read_stages));
  if (rewaits_write) skip = false;
  if (!skip) {
    // The resource is passed as destination for a write and as source for a read, because the
    // choice of command buffer tests different earlier uses for each and updates just that side's
    // unordered flag.
    VkCommandBuffer cmdbuf =
        write ? zarn_pick_barrier_cmdbuf(ctx, nullptr, res) : zarn_pick_barrier_cmdbuf(ctx, res, nullptr);
    VkAccessFlags src_access = obj->access;
    VkPipelineStageFlags src_stages = obj->access_stage;
    if (!src_stages) src_stages = default_buffer_stage(src_access);
    // In the reordered command buffer the barrier has to follow what that buffer holds. The
    // ordered pair may describe work that the barrier is moved ahead of.
    if (unordered && usage.matches) {
      src_stages = obj->unordered_access_stage;
      src_access = obj->unordered_access;
    }
    if (rewaits_write) {
      // Say a copy filled the buffer and a vertex read waited for it, and now an index read comes.
      // The records hold the vertex read alone, so the source would lack the copy; last_write puts
      // the transfer stage and the transfer write back in. Afterwards both reads are stored, and a
      // repeat of either returns early.
      src_stages |= default_buffer_stage(obj->last_write);
      src_access |= obj->last_write;
    }
    // Zero is still possible where the unordered stage was taken and none had been recorded. The
    // older barrier command does not accept an empty source stage mask.
    if (!src_stages) src_stages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    // Tested first so that the string of names is built just when labels are shown.
    const bool label = zarn_debug_labels_enabled() &&
                       zarn_begin_debug_label(ctx, cmdbuf, "buffer_barrier(%s)", access_names(access).c_str());
    Form::memory(screen_of(ctx), cmdbuf, src_stages, src_access, stages, access);
    zarn_end_debug_label(ctx, cmdbuf, label);
    queue_buffer_rebarrier(ctx, res, stages);
  }
  // Both kinds of read now see the write.
  if (rewaits_write) {
    access |= earlier_reads;
    stages |= earlier_read_stages;
  }

  // Reads leave last_write alone, so a later read of another kind can still find the write it
  // depends on.
  if (write) obj->last_write = access;
  if (unordered) {
    obj->unordered_access = access;
    obj->unordered_access_stage = stages;
    if (write) {
      ctx->bs->unordered_write_access |= access;
      ctx->bs->unordered_write_stages |= stages;
    }
  }
  // The ordered pair keeps its own value where the main command buffer already has uses of its
  // own. Otherwise it follows the unordered pair and is marked as a copy, which lets a later call
  // discard it.
  if (!unordered || !usage.matches || obj->ordered_access_is_copied) {
    obj->access = access;
    obj->access_stage = stages;
    obj->ordered_access_is_copied = unordered;
  }
  // The copy boxes answer for transfer writes alone. After a write by another stage they would no
  // longer tell which bytes have to be waited for.
  if (write && stages != VK_PIPELINE_STAGE_TRANSFER_BIT) zarn_copies_reset(res);
}

// Moves an image to a layout and access, leaving out the barrier when the same layout and a
// covering read are already in place. The order is fixed: old state, usage, command buffer,
// barrier, then the new state, because each step reads what the later ones overwrite. With Unsync
// the barrier goes to the batch's unsync command buffer and the context's rebarrier sets are left
// alone.
template <typename Form, bool Unsync>
void image_barrier(zarn_context* ctx, zarn_resource* res, VkImageLayout new_layout, VkAccessFlags access,
                   VkPipelineStageFlags stages) {
  zarn_screen* screen = screen_of(ctx);
  zarn_resource_object* obj = res->obj.get();
  const layout_defaults defaults = defaults_of(new_layout);
  if (!stages) stages = defaults.stage;
  if (!access) access = defaults.dst_access;
  // Taken after the defaults are filled in, so that a layout whose default access is a write
  // counts as one even when the caller named none.
  const bool write = zarn_access_has_write(access);
  if (write && res->swapchain) kopper_mark_copy_stale(res);
  // What this batch left the image in, where it has used it; what the last barrier of any context left otherwise.
  zarn_batch_image_state* state = batch_image_state(ctx, res);
  const VkImageLayout old_layout = state ? state->layout : res->layout.load();
  const VkAccessFlags old_access = state ? state->access : obj->access.load();
  const VkPipelineStageFlags old_stage = state ? state->access_stage : obj->access_stage.load();
  // A layout transition reads and writes the whole image, whatever access follows it: it is ordered after every
  // earlier use of the image, reads included, and never reordered ahead of them.
  const bool ordered_as_write = write || new_layout != old_layout;
  const bool own_family = res->queue_family == screen->gfx_family || res->queue_family == VK_QUEUE_FAMILY_IGNORED;
  // A write never returns here, since its bit would have to be in old_access, which must hold no
  // write. Sample locations still to be applied, or an image that another queue family owns, force
  // the barrier even if layout and access match.
  if (!obj->sample_locations_need_evaluation && new_layout == old_layout && (stages & ~old_stage) == 0 &&
      (access & ~old_access) == 0 && !zarn_access_has_write(old_access) && own_family)
    return;

  const usage_state usage = usage_of(ctx, obj, ordered_as_write, state && state->own_access);
  VkCommandBuffer cmdbuf;
  if constexpr (Unsync) {
    cmdbuf = ctx->bs->unsync_cmdbuf;
    obj->unordered_read = obj->unordered_write = true;
    // The batch already has ordered uses of the image, so the transition has to follow them in the
    // main command buffer. Both flags are cleared to keep later accesses behind it as well, and
    // the render pass is closed before the barrier is recorded.
    ctx->bs->has_unsync_work = true;
  } else if (usage.matches && !(ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT) &&
             !(obj->unordered_read && obj->unordered_write)) {
    cmdbuf = ctx->bs->main_cmdbuf;
    obj->unordered_read = obj->unordered_write = false;
    zarn_end_render_pass_if_open(ctx);
    ctx->bs->has_work = true;
  } else {
    cmdbuf =
        ordered_as_write ? zarn_pick_barrier_cmdbuf(ctx, nullptr, res) : zarn_pick_barrier_cmdbuf(ctx, res, nullptr);
    // The pick updates the flag of one side alone. An image transitioned in the main command
    // buffer needs both cleared, or an access of the other kind could be moved ahead of the
    // transition.
    if (cmdbuf != ctx->bs->reordered_cmdbuf) obj->unordered_read = obj->unordered_write = false;
  }

  // The source access is zero when no stage was recorded or the earlier uses have finished. With a
  // stage but no access, the old layout's default steps in: TRANSFER_DST_OPTIMAL gives a transfer
  // write. The range spans the remaining levels and layers because one layout is tracked for the
  // whole image.
  VkImageMemoryBarrier barrier{
      .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
      .srcAccessMask =
          old_stage && !usage.completed ? (old_access ? old_access : defaults_of(old_layout).src_access) : 0,
      .dstAccessMask = access,
      .oldLayout = old_layout,
      .newLayout = new_layout,
      .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .image = obj->image,
      .subresourceRange = {res->aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS},
  };
  // The sample locations go with a single barrier; clearing the flag sends later ones without them
  // and lets the early return apply again.
  if (obj->sample_locations_need_evaluation) {
    barrier.pNext = &obj->zs_sample_locations;
    obj->sample_locations_need_evaluation = false;
  }
  // Kept in a variable because the queue family is overwritten just below, while the wait
  // semaphores near the end still depend on it.
  const bool imported = !own_family;
  // The acquiring half of the ownership transfer that release_image_to_foreign began. Afterwards
  // VK_QUEUE_FAMILY_IGNORED stands for an image that this device holds.
  if (imported) {
    barrier.srcQueueFamilyIndex = res->queue_family;
    barrier.dstQueueFamilyIndex = screen->gfx_family;
    res->queue_family = VK_QUEUE_FAMILY_IGNORED;
  }
  const VkPipelineStageFlags src_stages = old_stage ? old_stage : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  const bool label = zarn_begin_debug_label(ctx, cmdbuf, "image_barrier(%s->%s)", vk_image_layout_to_str(old_layout),
                                            vk_image_layout_to_str(new_layout));
  Form::image(screen, cmdbuf, barrier, src_stages, stages);
  zarn_end_debug_label(ctx, cmdbuf, label);
  if constexpr (!Unsync) queue_image_rebarrier(ctx, res, stages);

  if (write) obj->last_write = access;
  obj->access = access;
  obj->access_stage = stages;
  res->layout = new_layout;
  if (state) {
    state->access = access;
    state->access_stage = stages;
    state->layout = new_layout;
    // From here on usage_of reports the image as used by this batch, whatever the usage records of
    // its memory say.
    state->own_access = true;
    // Sticky: once a barrier of this batch is in the main command buffer, zarn_pick_barrier_cmdbuf
    // keeps the batch's later accesses to the image there too.
    state->ordered |= cmdbuf == ctx->bs->main_cmdbuf;
  }
  // The boxes are consulted for images in the transfer destination layout. Leaving it ends their
  // use, since the next access may touch any part of the image.
  if (new_layout != VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) zarn_copies_reset(res);

  // A window image is acquired again in the layout that it was left in, which its present keeps.
  if (obj->dt && obj->dt_index != zarn_no_dt_index && obj->dt_index < res->swapchain_layouts.size()) {
    std::unique_lock guard(ctx->bs->exportable_lock, std::defer_lock);
    if (obj->exportable) guard.lock();
    res->swapchain_layouts[obj->dt_index] = new_layout;
  } else if (obj->exportable) {
    std::lock_guard guard(ctx->bs->exportable_lock);
    // An image barriered several times in a batch is listed once, as a second insertion leaves the
    // first entry in place.
    ctx->bs->dmabuf_exports.try_emplace(res, res);
    // What others last did to its memory comes in as sync files, waited for like any other.
    if (imported)
      for (pipe_resource* plane = res; plane; plane = plane->next.get())
        if (VkSemaphore semaphore = zarn_create_dmabuf_wait_semaphore(screen, zarn_resource_of(plane)))
          ctx->bs->fd_wait_semaphores.push_back(semaphore);
  }
}

// Gives the image to the foreign queue family without changing its layout. It records into the
// main command buffer and does not close a render pass, so the caller has to be outside one.
template <typename Form>
void release_image_to_foreign(zarn_context* ctx, zarn_resource* res) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_resource_object* obj = res->obj.get();
  const VkImageLayout layout = res->layout;
  const VkAccessFlags access = obj->access;
  const VkPipelineStageFlags stages = obj->access_stage;
  const VkImageMemoryBarrier barrier{
      .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
      .srcAccessMask = stages ? (access ? access : defaults_of(layout).src_access) : 0,
      .oldLayout = layout,
      .newLayout = layout,
      .srcQueueFamilyIndex = screen->gfx_family,
      .dstQueueFamilyIndex = VK_QUEUE_FAMILY_FOREIGN_EXT,
      .image = obj->image,
      .subresourceRange = {res->aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS},
  };
  const VkPipelineStageFlags src_stages = stages ? stages : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  Form::image(screen, ctx->bs->main_cmdbuf, barrier, src_stages, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  ctx->bs->has_work = true;
  // Makes the next image_barrier record its acquiring half, since the early return there requires
  // an image of this device's own family.
  res->queue_family = VK_QUEUE_FAMILY_FOREIGN_EXT;
  // Bound descriptors take it back before their next use.
  for (const zarn_side side : {ZARN_SIDE_GRAPHICS, ZARN_SIDE_COMPUTE})
    if (res->bind_count[side] && ctx->current_barriers[side]) ctx->current_barriers[side]->insert(res);
}

// Runs the Unsync form of image_barrier, which also sets both unordered flags. The result is true
// in every case.
template <typename Form>
bool image_barrier_unsync(zarn_context* ctx, zarn_resource* res, VkImageLayout layout, VkAccessFlags access,
                          VkPipelineStageFlags stages) {
  image_barrier<Form, true>(ctx, res, layout, access, stages);
  return true;
}

// Compares half-open ranges, so boxes that merely touch do not overlap: 0 to 4 and 4 to 8 fail 4 <
// 4. A negative size runs backwards from its start: x 10 with width -4 covers 6 to 10.
bool boxes_overlap_1d(const pipe_box& a, const pipe_box& b) {
  auto range = [](int32_t start, int32_t size) {
    return size < 0 ? std::pair{start + size, start} : std::pair{start, start + size};
  };
  auto [a0, a1] = range(a.x, a.width);
  auto [b0, b1] = range(b.x, b.width);
  return a0 < b1 && b0 < a1;
}

// Puts any axis into x and width, the two fields that boxes_overlap_1d reads.
bool boxes_overlap_axis(int32_t a, int32_t a_size, int32_t b, int32_t b_size) {
  return boxes_overlap_1d(pipe_box{a, 0, 0, a_size, 1, 1}, pipe_box{b, 0, 0, b_size, 1, 1});
}

// The number of axes on which boxes are compared. Targets such as 3D textures and 2D arrays take
// the default, where the third axis keeps slices or layers apart: equal rectangles in layers 0 and
// 1 do not overlap.
unsigned box_dimensions(const zarn_resource* res) {
  switch (res->target) {
    case PIPE_BUFFER:
    case PIPE_TEXTURE_1D: return 1;
    case PIPE_TEXTURE_2D:
    case PIPE_TEXTURE_RECT:
    case PIPE_TEXTURE_1D_ARRAY: return 2;
    default: return 3;
  }
}

bool boxes_overlap(const pipe_box& a, const pipe_box& b, unsigned dimensions) {
  if (!boxes_overlap_axis(a.x, a.width, b.x, b.width)) return false;
  if (dimensions > 1 && !boxes_overlap_axis(a.y, a.height, b.y, b.height)) return false;
  if (dimensions > 2 && !boxes_overlap_axis(a.z, a.depth, b.z, b.depth)) return false;
  return true;
}

// Shared edges count as inside, so a copy repeated to the same box adds nothing to the list.
bool box_inside(const pipe_box& inner, const pipe_box& outer) {
  return inner.x >= outer.x && inner.x + inner.width <= outer.x + outer.width && inner.y >= outer.y &&
         inner.y + inner.height <= outer.y + outer.height && inner.z >= outer.z &&
         inner.z + inner.depth <= outer.z + outer.depth;
}

// Extends `box` by `added` when they touch along one axis and agree on the others.
bool extend_box(pipe_box& box, const pipe_box& added) {
  const bool same_x = box.x == added.x && box.width == added.width;
  const bool same_y = box.y == added.y && box.height == added.height;
  const bool same_z = box.z == added.z && box.depth == added.depth;
  // Grows the range at its end or moves its start back: 0 with size 4 joined by 4 with size 4
  // gives 0 with size 8, and so does the reverse order. As the other two axes must be equal, the
  // joined box covers exactly the two and no texel that was not written.
  auto join = [](int32_t& start, int32_t& size, int32_t other, int32_t other_size) {
    if (start + size == other) {
      size += other_size;
      return true;
    }
    if (other + other_size == start) {
      start = other;
      size += other_size;
      return true;
    }
    return false;
  };
  if (same_y && same_z && join(box.x, box.width, added.x, added.width)) return true;
  if (same_x && same_z && join(box.y, box.height, added.y, added.height)) return true;
  if (same_x && same_y && join(box.z, box.depth, added.z, added.depth)) return true;
  return false;
}

}  // namespace

zarn_barrier_set::~zarn_barrier_set() = default;

// The entry holds a reference to the resource, so a queued one stays alive until it is removed or
// the set is cleared. Inserting it again changes nothing.
void zarn_barrier_set::insert(zarn_resource* res) { members_.try_emplace(res, res); }

// Hands the set's reference to the caller, which keeps the resource alive while it is being
// barriered. A resource that is not in the set gives null.
ref<zarn_resource> zarn_barrier_set::remove(const zarn_resource* res) {
  auto member = members_.extract(res);
  return member ? std::move(member.mapped()) : nullptr;
}

void zarn_barrier_set::clear() { members_.clear(); }

bool zarn_access_has_write(VkAccessFlags access) { return access & write_accesses; }

// Without the extension, GENERAL is the layout that allows an image to be an attachment and be
// sampled at the same time.
VkImageLayout zarn_feedback_loop_layout(const zarn_screen* screen) {
  return screen->info.have_EXT_attachment_feedback_loop_layout ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT
                                                               : VK_IMAGE_LAYOUT_GENERAL;
}

// The batch's record takes precedence because res->layout is shared, and a barrier of another
// context may have changed it since.
VkImageLayout zarn_image_layout(zarn_context* ctx, const zarn_resource* res) {
  const zarn_batch_image_state* state = find_batch_image_state(ctx, res);
  return state ? state->layout : res->layout.load();
}

void zarn_image_layout_recorded(zarn_context* ctx, zarn_resource* res, VkImageLayout layout) {
  // Comes before the store to res->layout: a record made here takes its first_layout from there,
  // and that has to be the layout before the change. Access and stage stay as they were.
  if (zarn_batch_image_state* state = batch_image_state(ctx, res)) state->layout = layout;
  res->layout = layout;
}

// Joins batches that contexts recorded independently. Each recorded its first barrier from the
// layout it saw then; if another batch was submitted in between, the image may be in a different
// one. With queue_layout at TRANSFER_DST_OPTIMAL and first_layout at SHADER_READ_ONLY_OPTIMAL, a
// transition from the former to the latter goes into the handover command buffer. Calls have to
// follow the order of submission, since each one leaves queue_layout for the next.
bool zarn_record_image_handovers(zarn_screen* screen, zarn_batch_state* bs) {
  std::vector<VkImageMemoryBarrier> barriers;
  for (const auto& [key, state] : bs->images) {
    zarn_resource_object* obj = state.obj.get();
    // An owner of 0 means that no batch came before, so there is nothing to be ordered after.
    const bool other_owner = obj->queue_owner && obj->queue_owner != bs->ctx->handover_id;
    // Contents that the batch's first barrier discards need no transition, only the order after what came before.
    const VkImageLayout wanted =
        state.first_layout == VK_IMAGE_LAYOUT_UNDEFINED ? obj->queue_layout : state.first_layout;
    const bool transition = wanted != obj->queue_layout;
    // Vulkan does not allow a transition into either of these two layouts. A change of context
    // needs the barrier even with equal layouts, for the order and the visibility of writes.
    if ((transition || other_owner) && wanted != VK_IMAGE_LAYOUT_UNDEFINED && wanted != VK_IMAGE_LAYOUT_PREINITIALIZED)
      barriers.push_back({
          .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
          .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
          .dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
          .oldLayout = obj->queue_layout,
          .newLayout = wanted,
          .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
          .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
          .image = obj->image,
          .subresourceRange = {state.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS},
      });
    // Updated for images without a barrier too, as the next batch starts from whatever this one
    // leaves.
    obj->queue_layout = state.layout;
    obj->queue_owner = bs->ctx->handover_id;
  }
  // False tells that the handover command buffer holds nothing to submit, be it that no image
  // needed a barrier or that recording failed.
  if (barriers.empty()) return false;
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  if (VK_CALL(screen->vk, vkBeginCommandBuffer)(bs->handover_cmdbuf, &begin) != VK_SUCCESS) return false;
  VK_CALL(screen->vk, vkCmdPipelineBarrier)(bs->handover_cmdbuf, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr,
                                            uint32_t(barriers.size()), barriers.data());
  return VK_CALL(screen->vk, vkEndCommandBuffer)(bs->handover_cmdbuf) == VK_SUCCESS;
}

// The extension being present is not enough: the feature has to be supported as well.
bool zarn_uses_synchronization2(const zarn_screen* screen) {
  return screen->info.have_KHR_synchronization2 && screen->info.KHR_synchronization2_feats.synchronization2;
}

void zarn_release_image_to_foreign(zarn_context* ctx, zarn_resource* res) {
  // Without the foreign queue family the image stays in this device's: the sync files alone order its users.
  if (!screen_of(ctx)->info.have_EXT_queue_family_foreign) return;
  if (zarn_uses_synchronization2(screen_of(ctx)))
    release_image_to_foreign<sync2_form>(ctx, res);
  else
    release_image_to_foreign<v1_form>(ctx, res);
}

// Picks the Vulkan form once, so that later calls through the screen need no test for it.
void zarn_barrier_ops_init(zarn_screen* screen) {
  if (zarn_uses_synchronization2(screen)) {
    screen->buffer_barrier = buffer_barrier<sync2_form>;
    screen->image_barrier = image_barrier<sync2_form, false>;
    screen->image_barrier_unsync = image_barrier_unsync<sync2_form>;
  } else {
    screen->buffer_barrier = buffer_barrier<v1_form>;
    screen->image_barrier = image_barrier<v1_form, false>;
    screen->image_barrier_unsync = image_barrier_unsync<v1_form>;
  }
}

// Chooses the command buffer for an operation that reads src and writes dst, either of which may
// be null, and stores the choice in their unordered flags. A copy from a buffer that a draw of
// this batch wrote finds unordered_write clear and the write usage current, so it goes to the main
// command buffer, behind the draw.
VkCommandBuffer zarn_pick_barrier_cmdbuf(zarn_context* ctx, zarn_resource* src, zarn_resource* dst) {
  bool reorder = !ctx->no_reorder;
  auto unflushed = [](const zarn_resource_object* obj) {
    return zarn_bo_usage_unflushed(obj->bo->reads) || zarn_bo_usage_unflushed(obj->bo->writes);
  };
  if (src && reorder) {
    const zarn_resource_object* obj = src->obj.get();
    // An image in a batch still being recorded, with neither flag set, already has a place in the
    // main order. Otherwise a source is held back by this batch's ordered writes alone, since
    // reads may change places.
    if (!obj->is_buffer && unflushed(obj) && !obj->unordered_read && !obj->unordered_write)
      reorder = false;
    else if (!obj->unordered_write && usage_is_current(ctx, obj->bo->writes))
      reorder = false;
  }
  if (dst && reorder) {
    const zarn_resource_object* obj = dst->obj.get();
    if (!obj->is_buffer && unflushed(obj) && !obj->unordered_read && !obj->unordered_write)
      reorder = false;
    else if ((!obj->unordered_read && usage_is_current(ctx, obj->bo->reads)) ||
             (!obj->unordered_write && usage_is_current(ctx, obj->bo->writes)))
      reorder = false;
  }
  // The flags are the object's, which another context's batch may set meanwhile; what this batch has ordered of an
  // image stays ordered.
  zarn_batch_image_state* src_state = find_batch_image_state(ctx, src);
  zarn_batch_image_state* dst_state = find_batch_image_state(ctx, dst);
  if ((src_state && src_state->ordered) || (dst_state && dst_state->ordered)) reorder = false;
  // One choice serves both resources, so a source that could have moved ahead is marked ordered
  // when the destination could not, and the other way round.
  if (src) src->obj->unordered_read = reorder;
  if (dst) dst->obj->unordered_write = reorder;
  if (!reorder) {
    for (zarn_batch_image_state* state : {src_state, dst_state})
      if (state) state->ordered = true;
    zarn_end_render_pass_if_open(ctx);
    ctx->bs->has_work = true;
    return ctx->bs->main_cmdbuf;
  }
  if ((ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT)) zarn_end_render_pass_if_open(ctx);
  ctx->bs->has_reordered_work = true;
  return ctx->bs->reordered_cmdbuf;
}

// Does nothing unless the sync debugging flag is set; then it makes earlier writes visible to
// whatever follows in the command buffer.
void zarn_debug_sync_barrier(zarn_context* ctx, VkCommandBuffer cmdbuf) {
  if (!(zarn_debug.load(std::memory_order_relaxed) & ZARN_DEBUG_SYNC)) return;
  const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
                                .dstAccessMask = VK_ACCESS_MEMORY_READ_BIT};
  VK_CALL(screen_of(ctx)->vk, vkCmdPipelineBarrier)(cmdbuf, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                    VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0, nullptr, 0,
                                                    nullptr);
}

void zarn_copy_barriers(zarn_context* ctx, zarn_resource* src, zarn_resource* dst) {
  zarn_screen* screen = screen_of(ctx);
  // An image copied onto itself needs one layout for both roles. Two barriers in turn would leave
  // it as a transfer destination while the copy reads it as a source.
  if (src == dst) {
    screen->image_barrier(ctx, dst, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_PIPELINE_STAGE_TRANSFER_BIT);
    return;
  }
  screen->image_barrier(ctx, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT);
  screen->image_barrier(ctx, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT);
}

// After a plain transfer write the boxes decide; after a write of another kind the answer is yes
// whatever the box; with no recorded write it is no.
bool zarn_transfer_write_needs_barrier(zarn_resource* res, unsigned level, const pipe_box& box) {
  const VkAccessFlags last_write = res->obj->last_write;
  if (last_write == VK_ACCESS_TRANSFER_WRITE_BIT) return zarn_copy_box_intersects(res, level, box);
  return last_write & ~VK_ACCESS_TRANSFER_WRITE_BIT;
}

// Prepares an image for a copy into one box of a level and adds that box to the list. The result
// tells whether the write counts as unordered.
bool zarn_image_transfer_dst_barrier(zarn_context* ctx, zarn_resource* res, unsigned level, const pipe_box& box,
                                     bool unsync) {
  zarn_resource_object* obj = res->obj.get();
  if (obj->copies_need_reset) zarn_copies_reset(res);
  zarn_batch_image_state* state = batch_image_state(ctx, res);
  const VkImageLayout layout = state ? state->layout : res->layout.load();
  // In this layout the boxes still describe the earlier copies, so a copy that misses them can run
  // beside them: with x from 0 to 64 written, one from 64 to 128 on the same level goes without a
  // barrier. The records are still brought up to date by hand, as image_barrier would have done.
  if (layout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL && !zarn_transfer_write_needs_barrier(res, level, box)) {
    obj->access = obj->last_write = VK_ACCESS_TRANSFER_WRITE_BIT;
    obj->access_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    if (state) {
      state->access = VK_ACCESS_TRANSFER_WRITE_BIT;
      state->access_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      state->own_access = true;
    }
  } else {
    zarn_screen* screen = screen_of(ctx);
    auto barrier = unsync ? screen->image_barrier_unsync : nullptr;
    if (barrier)
      barrier(ctx, res, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
    else
      screen->image_barrier(ctx, res, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT);
  }
  // Added after the test above, or the copy would find its own box and ask for a barrier.
  zarn_copy_box_add(ctx, res, level, box);
  return obj->unordered_write;
}

bool zarn_buffer_transfer_dst_barrier(zarn_context* ctx, zarn_resource* res, uint32_t offset, uint32_t size) {
  zarn_resource_object* obj = res->obj.get();
  if (obj->copies_need_reset) zarn_copies_reset(res);
  const pipe_box box = box_1d(int(offset), int(size));
  const bool recorded = obj->access || obj->unordered_access;
  // Bytes outside the valid range and outside the copy boxes hold nothing that an earlier command
  // could still be using.
  const bool in_valid_range = zarn_resource_valid_range_overlaps(res, offset, offset + size);
  // A reordered write follows what the reordered command buffer holds of this batch: reads there too.
  const bool reordered_use =
      obj->unordered_access && (usage_is_current(ctx, obj->bo->reads) || usage_is_current(ctx, obj->bo->writes));
  // Uses in earlier batches that may still run are ordered before the write only by a barrier.
  const bool in_flight = !zarn_screen_usage_check_completion_fast(screen_of(ctx), obj->bo->reads.u.load()) ||
                         !zarn_screen_usage_check_completion_fast(screen_of(ctx), obj->bo->writes.u.load());
  // The first half covers general uses: there must be an access on record, the bytes must be
  // valid, and something must forbid an unordered write without a wait. The second half covers
  // earlier writes through last_write and the copy boxes, whatever the valid range says.
  const bool needed =
      ((!unordered_eligible(ctx, obj, true) || reordered_use || in_flight) && recorded && in_valid_range) ||
      zarn_transfer_write_needs_barrier(res, 0, box);
  // Without a barrier the copy may be reordered; with one, the answer follows the command buffer
  // that the barrier went to.
  bool result = true;
  if (needed) {
    screen_of(ctx)->buffer_barrier(ctx, res, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    result = obj->unordered_write;
  } else {
    // Bindings that read the buffer see the write only through a barrier of their own before the next draw.
    queue_buffer_rebarrier(ctx, res, VK_PIPELINE_STAGE_TRANSFER_BIT);
    obj->unordered_access = obj->last_write = VK_ACCESS_TRANSFER_WRITE_BIT;
    obj->unordered_access_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    ctx->bs->unordered_write_access |= VK_ACCESS_TRANSFER_WRITE_BIT;
    ctx->bs->unordered_write_stages |= VK_PIPELINE_STAGE_TRANSFER_BIT;
    // Follows the rule of buffer_barrier: if this batch has no use of the buffer yet, the ordered
    // pair becomes a marked copy of the unordered one.
    if (!usage_is_current(ctx, obj->bo->reads) && !usage_is_current(ctx, obj->bo->writes)) {
      obj->access = VK_ACCESS_TRANSFER_WRITE_BIT;
      obj->access_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      obj->ordered_access_is_copied = true;
    }
  }
  zarn_copy_box_add(ctx, res, 0, box);
  return result;
}

// True when the bytes read were written by this batch in its main command buffer, so that a copy
// from them cannot be moved ahead. A buffer with no access on record, or bytes outside the valid
// range, gives false.
bool zarn_buffer_src_access_is_ordered(zarn_context* ctx, zarn_resource* res, uint32_t offset, uint32_t size) {
  const zarn_resource_object* obj = res->obj.get();
  if (!obj->access && !obj->unordered_access) return false;
  const bool in_valid_range = zarn_resource_valid_range_overlaps(res, offset, offset + size);
  return in_valid_range && !obj->unordered_write && usage_is_current(ctx, obj->bo->writes);
}

bool zarn_copy_box_intersects(zarn_resource* res, unsigned level, const pipe_box& box) {
  zarn_resource_object* obj = res->obj.get();
  // Where no boxes are known the answer is yes, which costs a barrier but cannot miss an overlap.
  if (!obj->copies_valid || level >= zarn_max_copy_box_levels) return true;
  std::shared_lock guard(obj->copy_lock);
  const unsigned dimensions = box_dimensions(res);
  return std::any_of(obj->copy_boxes[level].begin(), obj->copy_boxes[level].end(),
                     [&](const pipe_box& other) { return boxes_overlap(box, other, dimensions); });
}

// Merges the box into the first one that contains it, lies within it or continues it, and appends
// it otherwise. Merged boxes are not merged with each other: 0 to 4 and 8 to 12 joined by 4 to 8
// become 0 to 8 and 8 to 12, which covers the same texels.
void zarn_copy_box_add(zarn_context* ctx, zarn_resource* res, unsigned level, const pipe_box& box) {
  zarn_resource_object* obj = res->obj.get();
  // Levels beyond the tracked ones need no boxes, since zarn_copy_box_intersects answers yes for
  // them.
  if (level >= zarn_max_copy_box_levels) return;
  std::unique_lock guard(obj->copy_lock);
  std::vector<pipe_box>& boxes = obj->copy_boxes[level];
  bool merged = false;
  if (obj->copies_valid)
    for (pipe_box& existing : boxes) {
      if (box_inside(box, existing)) {
        merged = true;
      } else if (box_inside(existing, box)) {
        existing = box;
        merged = true;
      } else {
        merged = extend_box(existing, box);
      }
      if (merged) break;
    }
  if (!merged) boxes.push_back(box);
  // Each test walks the list, so a long one costs time. The warning comes with the 101st box, once
  // for a resource.
  if (!res->copy_box_warned && boxes.size() > copy_box_warning_count) {
    res->copy_box_warned = true;
    static uint32_t message_id = 0;
    debug_callback_message(&ctx->dbg, &message_id, debug_message_type::perf_info,
                           "zarn: PERF WARNING! > 100 copy boxes detected for %p\n", static_cast<void*>(res));
    log_level(log_severity::warning, "VORL", "zarn: PERF WARNING! > 100 copy boxes detected for %p\n",
              static_cast<void*>(res));
  }
  obj->copies_valid = true;
}

// Empties the boxes of a resource once they no longer describe its last writes. The copy lock is
// taken before the valid range lock, and code that needs both has to keep that order.
void zarn_copies_reset(zarn_resource* res) {
  zarn_resource_object* obj = res->obj.get();
  if (!obj->copies_valid) return;
  std::unique_lock guard(obj->copy_lock);
  // With the boxes gone, the valid range has to answer for their bytes, or a later write to them
  // could pass for one to untouched memory. It grows to a single span, gaps included: 128 to 192
  // with boxes 0 to 64 and 256 to 320 becomes 0 to 320.
  if (obj->is_buffer) {
    std::lock_guard range(res->valid_range_lock);
    for (const pipe_box& box : obj->copy_boxes[0]) {
      res->valid_range_start = std::min(res->valid_range_start, uint32_t(box.x));
      res->valid_range_end = std::max(res->valid_range_end, uint32_t(box.x + box.width));
    }
  }
  // last_level is the index of the last level, hence the added 1: an index of 3 clears four
  // levels, within the tracked maximum. Buffers use level 0 alone.
  const unsigned levels = obj->is_buffer ? 1 : std::min<unsigned>(res->last_level + 1u, zarn_max_copy_box_levels);
  for (unsigned level = 0; level < levels; level++) obj->copy_boxes[level].clear();
  obj->copies_valid = false;
  obj->copies_need_reset = false;
}

}  // namespace brelind
