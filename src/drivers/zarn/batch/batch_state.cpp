// Batch states: their command pools and buffers are made once and reset between uses, and so are all their arrays.

#include <algorithm>
#include <memory>
#include <new>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/screen/screen.h"
#include "util/os/os_time.h"

namespace brelind {

// A zero delay returns without calling into the OS.
void zarn_vram_retry_sleep(int64_t microseconds) {
  if (microseconds) os_time_sleep(microseconds);
}

namespace {

// Spare states made with a context's first one, so that its first flushes need not wait for a state to finish.
constexpr unsigned first_spare_states = 3;

// On failure the handle is set to null, which zarn_batch_state_destroy takes as "no pool" and
// skips.
bool create_pool(zarn_screen* screen, VkCommandPool& pool) {
  // No flags are set, so buffers from this pool cannot be reset one by one; zarn_reset_batch_state
  // resets the whole pool instead.
  const VkCommandPoolCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
      .queueFamilyIndex = screen->gfx_family,
  };
  const VkResult result =
      zarn_retry_vram([&] { return VK_CALL(screen->vk, vkCreateCommandPool)(screen->dev, &info, nullptr, &pool); });
  if (result == VK_SUCCESS) return true;
  pool = VK_NULL_HANDLE;
  zarn_log_vk_failure("vkCreateCommandPool", result);
  return false;
}

bool allocate_command_buffers(zarn_screen* screen, VkCommandPool pool, uint32_t count, VkCommandBuffer* buffers) {
  const VkCommandBufferAllocateInfo info{
      .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
      .commandPool = pool,
      .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
      .commandBufferCount = count,
  };
  const VkResult result =
      zarn_retry_vram([&] { return VK_CALL(screen->vk, vkAllocateCommandBuffers)(screen->dev, &info, buffers); });
  if (result == VK_SUCCESS) return true;
  std::fill_n(buffers, count, VK_NULL_HANDLE);
  zarn_log_vk_failure("vkAllocateCommandBuffers", result);
  return false;
}

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// The oldest pending state when it may be reused: never the only pending one, and only once it has finished.
zarn_batch_state* take_finished_pending(zarn_context* ctx) {
  zarn_batch_state* oldest = ctx->batch_states.first();
  if (ctx->batch_states_count < 2 || !oldest || !oldest->fence.submitted) return nullptr;
  const uint32_t id = uint32_t(oldest->fence.batch_id);
  // Neither test asks the device. A batch that has finished unnoticed stays pending, and the
  // caller makes a new state instead of waiting.
  if (!zarn_batch_id_is_finished(screen_of(ctx)->last_finished, id) && !oldest->fence.completed) return nullptr;
  return zarn_batch_pop_pending(ctx);
}

// The references move to bs->unref_resources instead of being dropped, so the objects stay alive
// until zarn_batch_state_clear_resources lets them go.
void reset_objects(zarn_screen* screen, zarn_batch_state* bs, zarn_batch_object_list& list) {
  for (ref<zarn_resource_object>& obj : list) zarn_batch_reset_object(screen, bs, std::move(obj));
  list.clear();
}

template <typename T>
void move_all(std::vector<T>& from, std::vector<T>& to) {
  to.insert(to.end(), from.begin(), from.end());
  from.clear();
}

// The batch must be done with these semaphores, since another batch may take them once they are
// back in the screen's lists. The lock is taken only when there is something to return.
void recycle_semaphores(zarn_screen* screen, zarn_batch_state* bs) {
  const bool binary = !bs->acquires.empty() || !bs->tracked_semaphores.empty();
  const bool sync_fd = !bs->signal_semaphores.empty() || !bs->fd_wait_semaphores.empty();
  if (!binary && !sync_fd) return;
  std::lock_guard lock(screen->semaphores_lock);
  move_all(bs->acquires, screen->semaphores);
  move_all(bs->tracked_semaphores, screen->semaphores);
  move_all(bs->signal_semaphores, screen->sync_fd_semaphores);
  move_all(bs->fd_wait_semaphores, screen->sync_fd_semaphores);
}

}  // namespace

// Destroys the oldest views, as zarn_retire_object_view appends at the back. The caller holds
// obj->view_lock, and count must not exceed the number of views.
void zarn_destroy_object_views(zarn_screen* screen, zarn_resource_object* obj, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (obj->is_buffer)
      VK_CALL(screen->vk, vkDestroyBufferView)(screen->dev, VkBufferView(obj->views[i]), nullptr);
    else
      VK_CALL(screen->vk, vkDestroyImageView)(screen->dev, VkImageView(obj->views[i]), nullptr);
  }
  obj->views.erase(obj->views.begin(), obj->views.begin() + ptrdiff_t(count));
  // The copy of the size lets zarn_batch_reset_object test its threshold without the lock; it
  // repeats the test on the vector once it holds it.
  obj->view_count.store(uint32_t(obj->views.size()), std::memory_order_relaxed);
}

// The view is only queued, because a batch may still use it. It is destroyed when a reset finds
// the object idle, or once the object's prune point has finished.
void zarn_retire_object_view(zarn_resource_object* obj, uint64_t view) {
  std::lock_guard guard(obj->view_lock);
  obj->views.push_back(view);
  obj->view_count.store(uint32_t(obj->views.size()), std::memory_order_relaxed);
}

zarn_batch_state::zarn_batch_state() = default;
zarn_batch_state::~zarn_batch_state() = default;

zarn_batch_state* zarn_create_batch_state(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_batch_state* bs = new (std::nothrow) zarn_batch_state;
  if (!bs) return nullptr;
  bs->ctx = ctx;
  // A negative index tells find_tracked that the slot is empty, so it can skip the search. Zero
  // would name a list's first entry.
  std::fill(std::begin(bs->bo_hash_list), std::end(bs->bo_hash_list), int16_t(-1));
  VkCommandBuffer ordered[3];
  // The chain stops at the first failure. The three handles are stored before the next step runs,
  // so that zarn_batch_state_destroy finds them if a later step fails.
  const bool made = create_pool(screen, bs->cmd_pool) && create_pool(screen, bs->unsync_cmd_pool) &&
                    allocate_command_buffers(screen, bs->cmd_pool, 3, ordered) &&
                    (bs->main_cmdbuf = ordered[0], bs->reordered_cmdbuf = ordered[1], bs->handover_cmdbuf = ordered[2],
                     allocate_command_buffers(screen, bs->unsync_cmd_pool, 1, &bs->unsync_cmdbuf)) &&
                    zarn_batch_descriptor_init(screen, bs);
  if (!made) {
    zarn_batch_state_destroy(screen, bs);
    return nullptr;
  }
  return bs;
}

// Tries the cheapest source first: the context's free list, the screen's shared one, the oldest
// pending state, then a new one. Reused states are reset here, so those on the free lists need not
// be clean. Returns null only when creation fails.
zarn_batch_state* zarn_get_batch_state(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_batch_state* bs = ctx->free_batch_states.pop_front();
  if (!bs) {
    std::lock_guard lock(screen->free_batch_states_lock);
    bs = screen->free_batch_states.pop_front();
    if (bs) bs->ctx = ctx;
  }
  if (!bs) bs = take_finished_pending(ctx);
  if (bs) {
    zarn_reset_batch_state(ctx, bs);
    return bs;
  }
  // A spare that cannot be made is skipped; only the last creation decides the result. If all
  // succeed, the first call makes four states and returns one.
  if (!ctx->bs)
    for (unsigned i = 0; i < first_spare_states; i++)
      if (zarn_batch_state* spare = zarn_create_batch_state(ctx)) zarn_batch_append_free(ctx, spare);
  return zarn_create_batch_state(ctx);
}

// The device must be done with the batch, or the batch never submitted: nothing here checks or
// waits, and pools may not be reset while their buffers are pending.
void zarn_reset_batch_state(zarn_context* ctx, zarn_batch_state* bs) {
  zarn_screen* screen = screen_of(ctx);
  for (VkCommandPool pool : {bs->cmd_pool, bs->unsync_cmd_pool}) {
    const VkResult result = VK_CALL(screen->vk, vkResetCommandPool)(screen->dev, pool, 0);
    if (result != VK_SUCCESS) zarn_log_vk_failure("vkResetCommandPool", result);
  }

  bs->images.clear();  // of a batch that was never submitted
  reset_objects(screen, bs, bs->real_objects);
  reset_objects(screen, bs, bs->slab_objects);
  reset_objects(screen, bs, bs->sparse_objects);
  reset_objects(screen, bs, bs->swapchain_objects);

  while (!bs->active_queries.empty()) {
    zarn_query* query = *bs->active_queries.begin();
    // Erased before the call, so no iterator into the set is held while zarn_prune_query works on
    // the batch.
    bs->active_queries.erase(bs->active_queries.begin());
    zarn_prune_query(ctx, bs, query);
  }

  zarn_batch_release_programs(bs);

  for (VkQueryPool pool : bs->dead_query_pools) VK_CALL(screen->vk, vkDestroyQueryPool)(screen->dev, pool, nullptr);
  bs->dead_query_pools.clear();
  for (VkSampler sampler : bs->zombie_samplers) VK_CALL(screen->vk, vkDestroySampler)(screen->dev, sampler, nullptr);
  bs->zombie_samplers.clear();
  zarn_batch_descriptor_reset(screen, bs);
  zarn_bindless_release_handles(ctx, bs);

  bs->freed_sparse_backing_bos.clear();
  // Exported resources that the batch handed back to their foreign owners.
  bs->dmabuf_exports.clear();
  bs->signal_planes.clear();

  bs->resource_size = 0;
  bs->signal_semaphore = bs->sparse_semaphore = bs->present_semaphore = VK_NULL_HANDLE;
  bs->swapchain = nullptr;
  bs->wait_semaphores.clear();
  bs->wait_semaphore_stages.clear();
  recycle_semaphores(screen, bs);

  // Dropping the last reference to a fence destroys its semaphore, so these are held until the
  // batch that waits on it is over.
  bs->fences.clear();

  bs->unordered_write_access = 0;
  bs->unordered_write_stages = 0;

  // Must come before submitted is cleared. A fence attached at count 7 sees 8 after this, and
  // zarn_fence_finish takes the difference of 1, with submitted false, as finished. A batch that
  // was never submitted keeps its count, so its fences are not taken for done.
  if (bs->fence.submitted) bs->usage.submit_count++;
  bs->fence.submitted = false;

  // Reads the id before it is zeroed below; 0 means that the batch never got one.
  if (const uint32_t id = uint32_t(bs->fence.batch_id)) zarn_screen_note_finished(screen, id);

  bs->fence.batch_id = 0;
  bs->usage.usage = 0;
  // A stale pointer would make zarn_batch_reference_resource return early and leave the object
  // untracked in the next batch.
  bs->last_added_object = nullptr;
  bs->has_work = bs->has_reordered_work = bs->has_unsync_work = false;
}

void zarn_batch_append_free(zarn_context* ctx, zarn_batch_state* bs) { ctx->free_batch_states.push_back(*bs); }

zarn_batch_state* zarn_batch_pop_pending(zarn_context* ctx) {
  zarn_batch_state* oldest = ctx->batch_states.pop_front();
  if (oldest) ctx->batch_states_count--;
  return oldest;
}

// Marks the batches completed without waiting, so the caller must know that the device has
// finished them.
void zarn_batch_reset_all(zarn_context* ctx) {
  while (zarn_batch_state* bs = zarn_batch_pop_pending(ctx)) {
    bs->fence.completed = true;
    zarn_reset_batch_state(ctx, bs);
    zarn_batch_append_free(ctx, bs);
  }
}

void zarn_clear_batch_state(zarn_context* ctx, zarn_batch_state* bs) {
  bs->fence.completed = true;
  zarn_reset_batch_state(ctx, bs);
  // Has to follow the reset, which is what fills unref_resources.
  zarn_batch_state_clear_resources(screen_of(ctx), bs);
}

void zarn_batch_state_clear_resources(zarn_screen* screen, zarn_batch_state* bs) {
  while (!bs->unref_resources.empty()) {
    const ref<zarn_resource_object> obj = std::move(bs->unref_resources.back());
    bs->unref_resources.pop_back();
    // A first look without the lock spares most objects from taking it; the test is repeated under
    // the lock because another thread may have pruned meanwhile.
    const uint32_t prune_point = obj->view_prune_point.load(std::memory_order_relaxed);
    if (prune_point && zarn_batch_id_is_finished(screen->last_finished, prune_point)) {
      std::lock_guard lock(obj->view_lock);
      if (obj->view_prune_point && zarn_batch_id_is_finished(screen->last_finished, obj->view_prune_point)) {
        // With a prune count of 510 and 90 views retired since, the first 510 of 600 go and the 90
        // newer ones stay.
        zarn_destroy_object_views(screen, obj.get(), std::min<size_t>(obj->view_prune_count, obj->views.size()));
        obj->view_prune_count = obj->view_prune_point = 0;
      }
    }
  }
}

void zarn_batch_state_destroy(zarn_screen* screen, zarn_batch_state* bs) {
  // Declared first so that it is deleted last, after the guard below has unlocked: deleting the
  // state drops its fences, whose destructor takes tc_fences_lock itself.
  const std::unique_ptr<zarn_batch_state> owned(bs);
  const auto free_buffers = VK_CALL(screen->vk, vkFreeCommandBuffers);
  if (bs->cmd_pool) {
    for (VkCommandBuffer buffer : {bs->main_cmdbuf, bs->reordered_cmdbuf, bs->handover_cmdbuf})
      if (buffer) free_buffers(screen->dev, bs->cmd_pool, 1, &buffer);
    VK_CALL(screen->vk, vkDestroyCommandPool)(screen->dev, bs->cmd_pool, nullptr);
  }
  if (bs->unsync_cmd_pool) {
    if (bs->unsync_cmdbuf) free_buffers(screen->dev, bs->unsync_cmd_pool, 1, &bs->unsync_cmdbuf);
    VK_CALL(screen->vk, vkDestroyCommandPool)(screen->dev, bs->unsync_cmd_pool, nullptr);
  }
  // Also reached when zarn_batch_descriptor_init failed or never ran.
  zarn_batch_descriptor_deinit(screen, bs);
  std::lock_guard guard(screen->tc_fences_lock);
  // Fences can outlive the state. With a null pointer, zarn_fence_finish reports them finished and
  // their destructor leaves the deleted list alone.
  for (zarn_tc_fence* fence : bs->fence.tc_fences) fence->fence = nullptr;
}

void zarn_batch_state_free(zarn_screen* screen, zarn_batch_state* bs) {
  if (bs) zarn_batch_state_destroy(screen, bs);
}

}  // namespace brelind
