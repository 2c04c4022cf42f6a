// Starting a batch, ending it, and its one submission to the graphics queue, inline or on the flush queue.

#include <array>
#include <cstdlib>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/screen/device_life.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/renderdoc.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"

namespace brelind {
namespace {

// Above this many pending states the end of a batch reclaims finished ones; above the second, after reclaiming, it
// waits for the oldest to finish, so that a program that never waits for the device keeps no more than that many;
// above the third the submitting thread waits for a batch this far back.
constexpr uint32_t reclaim_pending_states = 25;
constexpr uint32_t stall_pending_states = 5'000;
constexpr uint32_t stall_distance = 2'500;

constexpr char frame_end_marker[] = "vr-marker,frame_end,type,application";

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

std::array<VkCommandBuffer, 3> command_buffers(const zarn_batch_state* bs) {
  return {bs->unsync_cmdbuf, bs->reordered_cmdbuf, bs->main_cmdbuf};
}

void begin_capture_if_wanted(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  auto& renderdoc = screen->renderdoc;
  if (!renderdoc.api || renderdoc.capturing) return;
  const bool in_range = renderdoc.frame >= renderdoc.first_frame && renderdoc.frame <= renderdoc.last_frame;
  if (!(renderdoc.capture_all && screen->screen_id == 1) && !in_range) return;
  renderdoc.api->StartFrameCapture(zarn_renderdoc_device(screen->instance), nullptr);
  renderdoc.capturing = true;
}

void end_capture_if_done(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  auto& renderdoc = screen->renderdoc;
  if (!renderdoc.capturing || renderdoc.frame <= renderdoc.last_frame) return;
  renderdoc.api->EndFrameCapture(zarn_renderdoc_device(screen->instance), nullptr);
  renderdoc.capturing = false;
}

void reclaim_finished_states(zarn_context* ctx) {
  while (!ctx->batch_states.empty() &&
         zarn_check_batch_completion(ctx, uint32_t(ctx->batch_states.first()->fence.batch_id))) {
    zarn_batch_state* bs = zarn_batch_pop_pending(ctx);
    zarn_reset_batch_state(ctx, bs);
    zarn_batch_append_free(ctx, bs);
  }
}

// Waits until the oldest pending batch has run, unless it was never handed to the device.
void wait_for_oldest_pending(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_batch_state* oldest = ctx->batch_states.first();
  if (screen->submit_thread) oldest->flush_completed.wait();
  if (const uint32_t id = uint32_t(oldest->fence.batch_id); id && !oldest->device_lost)
    zarn_screen_timeline_wait(screen, id, UINT64_MAX);
}

void append_pending(zarn_context* ctx, zarn_batch_state* bs) {
  ctx->batch_states.push_back(*bs);
  ctx->batch_states_count++;
}

// The four submit records: acquires, sync-file waits, the command buffers, then the signals with the timeline.
struct submission {
  VkSubmitInfo records[4]{};
  VkTimelineSemaphoreSubmitInfo timeline{.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  VkCommandBuffer buffers[4]{};
  VkSemaphore signals[3]{};
  uint64_t signal_values[3]{};

  void build(zarn_screen* screen, zarn_batch_state* bs, uint64_t timeline_value, bool handover) {
    for (VkSubmitInfo& record : records) record.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    records[0].waitSemaphoreCount = uint32_t(bs->acquires.size());
    records[0].pWaitSemaphores = bs->acquires.data();
    records[0].pWaitDstStageMask = bs->acquire_stages.data();
    records[1].waitSemaphoreCount = uint32_t(bs->fd_wait_semaphores.size());
    records[1].pWaitSemaphores = bs->fd_wait_semaphores.data();
    records[1].pWaitDstStageMask = bs->fd_wait_semaphore_stages.data();

    VkSubmitInfo& work = records[2];
    work.waitSemaphoreCount = uint32_t(bs->wait_semaphores.size());
    work.pWaitSemaphores = bs->wait_semaphores.data();
    work.pWaitDstStageMask = bs->wait_semaphore_stages.data();
    if (handover) buffers[work.commandBufferCount++] = bs->handover_cmdbuf;
    const bool has[] = {bs->has_unsync_work, bs->has_reordered_work, bs->has_work};
    const std::array<VkCommandBuffer, 3> all = command_buffers(bs);
    for (size_t i = 0; i < all.size(); i++)
      if (has[i]) buffers[work.commandBufferCount++] = all[i];
    work.pCommandBuffers = buffers;
    work.signalSemaphoreCount = uint32_t(bs->signal_semaphores.size());
    work.pSignalSemaphores = bs->signal_semaphores.data();

    uint32_t count = 0;
    if (bs->signal_semaphore) signals[count++] = bs->signal_semaphore;
    signal_values[count] = timeline_value;
    signals[count++] = screen->timeline;
    if (bs->present_semaphore) signals[count++] = bs->present_semaphore;
    timeline.signalSemaphoreValueCount = count;
    timeline.pSignalSemaphoreValues = signal_values;
    records[3].pNext = &timeline;
    records[3].signalSemaphoreCount = count;
    records[3].pSignalSemaphores = signals;
  }

  // Records without acquires or sync-file waits are left out from the front.
  uint32_t first(const zarn_batch_state* bs) const {
    if (!bs->acquires.empty()) return 0;
    return bs->fd_wait_semaphores.empty() ? 2 : 1;
  }
};

bool end_command_buffers(zarn_screen* screen, zarn_batch_state* bs) {
  const auto end = [&](VkCommandBuffer buffer) {
    const VkResult result = zarn_retry_vram([&] { return VK_CALL(screen->vk, vkEndCommandBuffer)(buffer); });
    if (result != VK_SUCCESS) zarn_log_vk_failure("vkEndCommandBuffer", result);
    return result == VK_SUCCESS;
  };
  if (bs->has_work && !end(bs->main_cmdbuf)) return false;
  if (bs->has_reordered_work) {
    if (bs->unordered_write_access) {
      const VkMemoryBarrier barrier{
          .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
          .srcAccessMask = bs->unordered_write_access,
      };
      const VkPipelineStageFlags destination =
          zarn_uses_synchronization2(screen) ? VK_PIPELINE_STAGE_NONE : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
      VK_CALL(screen->vk, vkCmdPipelineBarrier)(bs->reordered_cmdbuf, bs->unordered_write_stages, destination, 0, 1,
                                                &barrier, 0, nullptr, 0, nullptr);
    }
    if (!end(bs->reordered_cmdbuf)) return false;
  }
  return !bs->has_unsync_work || end(bs->unsync_cmdbuf);
}

// Tells those waiting for the batch to be handed to the queue that it has been.
void mark_flushed(zarn_batch_state* bs, bool submitted) {
  {
    std::lock_guard lock(bs->usage.flush_mutex);
    bs->fence.submitted = true;
    if (submitted) bs->usage.submit_count++;
    bs->usage.unflushed = false;
  }
  bs->usage.flush_cond.notify_all();
}

// Exported images go back to their foreign users at the end of the batch, each plane's dmabuf with a sync file of its
// own that the submission signals.
void hand_back_exports(zarn_context* ctx, zarn_batch_state* bs) {
  zarn_screen* screen = screen_of(ctx);
  for (const auto& [key, exported] : bs->dmabuf_exports) {
    zarn_resource* res = zarn_resource_of(exported.get());
    zarn_release_image_to_foreign(ctx, res);
    for (pipe_resource* plane = res; plane; plane = plane->next.get())
      if (const VkSemaphore semaphore = zarn_create_sync_fd_semaphore(screen)) {
        bs->signal_semaphores.push_back(semaphore);
        bs->signal_planes.push_back(zarn_resource_of(plane));
      }
  }
}

// Each plane's dmabuf takes the fence of the submission that signals its semaphore; one that was never submitted
// leaves the dmabuf's fences as they were.
void import_export_fences(zarn_screen* screen, zarn_batch_state* bs, bool submitted) {
  if (submitted)
    for (size_t i = 0; i < bs->signal_planes.size(); i++)
      zarn_import_semaphore_to_dmabuf(screen, bs->signal_planes[i], bs->signal_semaphores[i]);
  bs->signal_planes.clear();
  std::lock_guard guard(bs->exportable_lock);
  bs->dmabuf_exports.clear();
}

void submit_and_finish(void* job, void* global, int thread_index) {
  zarn_submit_queue(job, global, thread_index);
  zarn_post_submit(job, global, thread_index);
}

}  // namespace

uint64_t zarn_take_batch_id(zarn_screen* screen, uint32_t* id) {
  uint64_t value;
  do value = ++screen->batch_counter;
  while (uint32_t(value) == 0);
  *id = uint32_t(value);
  return value;
}

void zarn_start_batch(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_batch_state* bs = zarn_get_batch_state(ctx);
  ctx->bs = bs;
  if (!bs) return;
  bs->usage.unflushed = true;

  const VkCommandBufferBeginInfo begin{
      .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
      .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
  };
  for (VkCommandBuffer buffer : {bs->main_cmdbuf, bs->reordered_cmdbuf, bs->unsync_cmdbuf}) {
    const VkResult result = zarn_retry_vram([&] { return VK_CALL(screen->vk, vkBeginCommandBuffer)(buffer, &begin); });
    if (result != VK_SUCCESS) zarn_log_vk_failure("vkBeginCommandBuffer", result);
  }
  bs->fence.completed = false;

  if (screen->vk.vkCmdInsertDebugUtilsLabelEXT && screen->renderdoc.api) {
    const VkDebugUtilsLabelEXT label{.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, .pLabelName = frame_end_marker};
    for (VkCommandBuffer buffer : command_buffers(bs))
      VK_CALL(screen->vk, vkCmdInsertDebugUtilsLabelEXT)(buffer, &label);
  }
  const bool copy_only = ctx->flags & ZARN_CONTEXT_COPY_ONLY;
  if (!copy_only) begin_capture_if_wanted(ctx);

  if (screen->info.have_EXT_attachment_feedback_loop_dynamic_state)
    for (VkCommandBuffer buffer : {bs->main_cmdbuf, bs->reordered_cmdbuf, bs->unsync_cmdbuf})
      VK_CALL(screen->vk, vkCmdSetAttachmentFeedbackLoopEnableEXT)(buffer, 0);
}

void zarn_end_batch(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_batch_state* bs = ctx->bs;
  if (!bs) return;  // no state could be had at the start
  if (!zarn_queries_disabled(ctx)) zarn_suspend_queries(ctx);
  if (ctx->tc && !ctx->track_renderpasses) tc_notify_driver_flush(ctx->tc);

  if (ctx->oom_flush || ctx->batch_states_count > reclaim_pending_states) {
    reclaim_finished_states(ctx);
    if (ctx->batch_states_count > zarn_max_pending_batches) {
      wait_for_oldest_pending(ctx);
      reclaim_finished_states(ctx);
    }
    if (ctx->batch_states_count > zarn_max_pending_batches) ctx->oom_flush = true;
  }
  append_pending(ctx, bs);
  ctx->last_batch_state = bs;
  ctx->needs_present = nullptr;

  if (screen->device_lost) return;
  if (ctx->tc) {
    const std::vector<zarn_query*> active(bs->active_queries.begin(), bs->active_queries.end());
    for (zarn_query* query : active) zarn_query_sync(ctx, query);
  }
  hand_back_exports(ctx, bs);
  for (const ref<zarn_tc_fence>& fence : bs->fences) fence->deferred_ctx = nullptr;

  if (screen->submit_thread)
    screen->flush_queue.add_job(bs, &bs->flush_completed, submit_and_finish);
  else
    submit_and_finish(bs, screen, 0);

  if (!(ctx->flags & ZARN_CONTEXT_COPY_ONLY)) end_capture_if_done(ctx);
}

void zarn_submit_queue(void* job, void*, int) {
  auto* bs = static_cast<zarn_batch_state*>(job);
  zarn_screen* screen = screen_of(bs->ctx);
  // Batch ids, and the timeline values behind them, rise in the order of submission, also where each context submits
  // from a thread of its own: the id is taken under the queue lock that the submission holds.
  std::unique_lock queue(screen->queue_lock);
  if (!bs->fence.batch_id) {
    uint32_t id;
    zarn_take_batch_id(screen, &id);
    bs->fence.batch_id = id;
    bs->usage.usage = id;
  }
  // Timeline values must rise, so the timeline is signalled with the 64-bit count behind the wrapping id.
  const uint64_t timeline_value = zarn_timeline_value(screen, uint32_t(bs->fence.batch_id));

  const bool sparse_wait = bs->sparse_semaphore != VK_NULL_HANDLE;
  if (sparse_wait) bs->acquires.push_back(bs->sparse_semaphore);
  bs->acquire_stages.resize(bs->acquires.size(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  bs->fd_wait_semaphore_stages.resize(bs->fd_wait_semaphores.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);

  // A device that runs no more of this process's work (every one once the process exits, and in a forked child those
  // inherited) is given none: the batch ends as on a lost device.
  if (screen->device_lost || !end_command_buffers(screen, bs)) {
    queue.unlock();
    bs->device_lost = true;
    if (sparse_wait) bs->acquires.pop_back();
    import_export_fences(screen, bs, false);
    mark_flushed(bs, false);
    zarn_batch_state_clear_resources(screen, bs);
    return;
  }

  // In the order of submission, which is the queue's: after the command buffers could be ended, which a lost device
  // alone prevents.
  const bool handover = zarn_record_image_handovers(screen, bs);
  submission submit;
  submit.build(screen, bs, timeline_value, handover);
  const uint32_t first = submit.first(bs);
  const VkResult result = zarn_retry_vram([&] {
    return VK_CALL(screen->vk, vkQueueSubmit)(screen->queue, 4 - first, &submit.records[first], VK_NULL_HANDLE);
  });
  queue.unlock();
  if (result != VK_SUCCESS) {
    zarn_log_vk_failure("vkQueueSubmit", result);
    bs->device_lost = true;
  } else {
    zarn_end_devices_at_exit_once(screen->submitted);
  }
  import_export_fences(screen, bs, result == VK_SUCCESS);
  if (sparse_wait) bs->acquires.pop_back();
  mark_flushed(bs, true);
  zarn_batch_state_clear_resources(screen, bs);
}

void zarn_post_submit(void* job, void*, int) {
  auto* bs = static_cast<zarn_batch_state*>(job);
  zarn_context* ctx = bs->ctx;
  zarn_screen* screen = screen_of(ctx);
  if (bs->device_lost) {
    if (ctx->reset.reset)
      ctx->reset.reset(ctx->reset.data, PIPE_GUILTY_CONTEXT_RESET);
    else if (screen->abort_on_hang && screen->robust_ctx_count == 0)
      std::abort();
    screen->device_lost = true;
  } else if (ctx->batch_states_count > stall_pending_states) {
    zarn_screen_timeline_wait(screen, uint32_t(bs->fence.batch_id) - stall_distance, UINT64_MAX);
  }
  if (bs->hash_list_min != zarn_batch_hash_list_untouched) {
    std::fill(&bs->bo_hash_list[bs->hash_list_min], &bs->bo_hash_list[bs->hash_list_max] + 1, int16_t(-1));
    bs->hash_list_min = bs->hash_list_max = zarn_batch_hash_list_untouched;
  }
}

}  // namespace brelind
