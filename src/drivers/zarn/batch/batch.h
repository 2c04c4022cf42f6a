// A batch: the command buffers of one submission and every object that they use, which stay alive until the
// screen's timeline reaches the batch's id. Batch states are recycled; a usage recorded in an earlier life of a state
// no longer matches it, because its submit count has moved on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "drivers/zarn/vulkan/vk_declarations.h"
#include "util/containers/intrusive_list.h"
#include "util/memory/ref.h"
#include "util/threads/queue_fence.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct pipe_resource;
struct zarn_bo;
struct zarn_context;
struct zarn_program;
struct zarn_query;
struct zarn_resource;
struct zarn_resource_object;
struct zarn_screen;
struct zarn_tc_fence;
void ref_acquire(const zarn_tc_fence* fence);
void ref_release(const zarn_tc_fence* fence);
void ref_acquire(const zarn_program* pg);
void ref_release(const zarn_program* pg);
void ref_acquire(const zarn_resource_object* obj);
void ref_release(const zarn_resource_object* obj);
void ref_acquire(const zarn_bo* bo);
void ref_release(const zarn_bo* bo);

// Programs kept alive by a shader that they use, or by a batch that drew with them: one reference each, found by
// address.
using zarn_program_set = std::unordered_map<const zarn_program*, ref<zarn_program>>;

// What objects point at to say that a batch uses them.
// Written by the submitting thread and read by completion tests on any thread; `unflushed` is cleared under
// `flush_mutex`, so that a waiter that tests it there under the same mutex cannot miss the broadcast.
struct zarn_batch_usage {
  std::atomic<uint32_t> usage = 0;         // the batch id once assigned
  std::atomic<uint32_t> submit_count = 0;  // moves on at every submission and at the reset of a submitted state
  std::condition_variable flush_cond;
  std::mutex flush_mutex;
  std::atomic<bool> unflushed = false;  // from the batch's start until its submission is prepared
};

// A usage exists when it is present and has an id or is not flushed yet.
inline bool zarn_batch_usage_exists(const zarn_batch_usage* usage) {
  return usage && (usage->usage || usage->unflushed);
}

// A buffer object's reads or writes.
// A buffer object's reads or writes. A batch's reset clears the pointer with a compare-and-exchange, so that it never
// overwrites a newer batch's.
struct zarn_bo_usage {
  std::atomic<uint32_t> submit_count = 0;
  std::atomic<zarn_batch_usage*> u = nullptr;
};

// The batch's own fence: signalled when the timeline reaches its id.
// `submitted` is set before the usage's submit count moves on, so that a reader that sees the new count sees it too.
struct zarn_fence {
  std::atomic<uint64_t> batch_id = 0;  // 32-bit value; 0 until submitted
  std::atomic<bool> submitted = false;
  std::atomic<bool> completed = false;
  std::vector<zarn_tc_fence*> tc_fences;  // frontend fences that point at this one; under the screen's tc_fences_lock
};

// Objects tracked by a batch, one list per kind of memory backing; the batch holds a reference to each.
using zarn_batch_object_list = std::vector<ref<zarn_resource_object>>;

// What one batch's barriers did to an image that other contexts may use too: the layout that the first of them found
// it in, and the layout and access that the last left. Another context's batch, handed to the queue between this
// batch's recording and its submission, may leave the image otherwise: the submission brings it from there to the
// first layout, and the queue's record of the image then takes the last (barriers.h).
struct zarn_batch_image_state {
  ref<zarn_resource_object> obj;
  VkImageAspectFlags aspect = 0;
  VkImageLayout first_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkAccessFlags access = 0;
  VkPipelineStageFlags access_stage = 0;
  bool own_access = false;  // the access is this batch's, which no completion of another batch's use retires
  bool ordered = false;     // used in the main command buffer: nothing later of it moves to the reordered one
};

inline constexpr unsigned zarn_batch_hash_list_size = 32768;
inline constexpr uint32_t zarn_batch_hash_list_mask = zarn_batch_hash_list_size - 1;
inline constexpr uint16_t zarn_batch_hash_list_untouched = 0xFFFF;  // hash-list min and max before any write

struct zarn_batch_descriptor_data;

// The frontend's fences point at a batch state's fence, and find the state from it: the fence opens a
// standard-layout base of its own, so that the way back is a defined conversion whatever else the state derives from.
struct zarn_batch_fence {
  zarn_fence fence;
};
static_assert(std::is_standard_layout_v<zarn_batch_fence>);

// In at most one list at a time: the context's pending or free list, or the screen's free list.
struct zarn_batch_state : zarn_batch_fence, list_node<> {
  // Made and destroyed where the descriptor data is known.
  zarn_batch_state();
  zarn_batch_state(const zarn_batch_state&) = delete;
  ~zarn_batch_state();

  zarn_batch_usage usage;
  zarn_context* ctx = nullptr;

  VkCommandPool cmd_pool = VK_NULL_HANDLE;
  VkCommandBuffer main_cmdbuf = VK_NULL_HANDLE;
  VkCommandBuffer reordered_cmdbuf = VK_NULL_HANDLE;  // barriers, copies and clears that may run first
  VkCommandBuffer handover_cmdbuf = VK_NULL_HANDLE;   // recorded at submission, before all the others: see `images`
  VkCommandPool unsync_cmd_pool = VK_NULL_HANDLE;
  VkCommandBuffer unsync_cmdbuf = VK_NULL_HANDLE;

  VkSemaphore signal_semaphore = VK_NULL_HANDLE;  // fence_server_signal
  std::vector<VkSemaphore> signal_semaphores;     // exportable, one per plane of each exported image
  std::vector<zarn_resource*> signal_planes;      // the plane whose dmabuf takes each of them, held by dmabuf_exports
  std::vector<VkSemaphore> wait_semaphores;
  std::vector<VkPipelineStageFlags> wait_semaphore_stages;
  std::vector<VkSemaphore> fd_wait_semaphores;  // imported from sync files
  std::vector<VkPipelineStageFlags> fd_wait_semaphore_stages;
  std::vector<VkSemaphore> tracked_semaphores;  // only recycled at reset
  VkSemaphore sparse_semaphore = VK_NULL_HANDLE;
  std::vector<ref<zarn_tc_fence>> fences;

  simple_mutex ref_lock;  // additions to the object lists and to swapchain_objects

  VkSemaphore present_semaphore = VK_NULL_HANDLE;
  zarn_resource* swapchain = nullptr;
  std::vector<VkSemaphore> acquires;
  std::vector<VkPipelineStageFlags> acquire_stages;

  VkAccessFlags unordered_write_access = 0;  // made visible by one barrier at submission
  VkPipelineStageFlags unordered_write_stages = 0;

  queue_fence flush_completed;  // the submit job has run

  zarn_program_set programs;
  simple_mutex exportable_lock;  // dmabuf_exports and wait_semaphores, from barriers
  // Handed back to the foreign queue family at the end.
  std::unordered_map<const zarn_resource*, ref<pipe_resource>> dmabuf_exports;

  // Position of a buffer object in its list, by (unique id & zarn_batch_hash_list_mask); -1 when clean.
  int16_t bo_hash_list[zarn_batch_hash_list_size];
  uint16_t hash_list_min = zarn_batch_hash_list_untouched;
  uint16_t hash_list_max = zarn_batch_hash_list_untouched;

  // By object. The context's thread writes it while recording, the submission reads it and the reset empties it.
  std::unordered_map<const zarn_resource_object*, zarn_batch_image_state> images;

  zarn_batch_object_list real_objects;
  zarn_batch_object_list slab_objects;
  zarn_batch_object_list sparse_objects;
  zarn_resource_object* last_added_object = nullptr;
  zarn_batch_object_list swapchain_objects;
  zarn_batch_object_list unref_resources;  // dropped once the batch has run

  std::vector<uint32_t> bindless_releases[2];  // texture handles, image handles
  std::vector<VkSampler> zombie_samplers;
  std::unordered_set<zarn_query*> active_queries;
  std::vector<VkQueryPool> dead_query_pools;
  std::vector<ref<zarn_bo>> freed_sparse_backing_bos;

  std::unique_ptr<zarn_batch_descriptor_data> descriptors;  // the descriptor code's

  uint64_t resource_size = 0;  // bytes of the non-sparse objects tracked
  bool device_lost = false;
  bool has_work = false;
  bool has_reordered_work = false;
  bool has_unsync_work = false;
};

// Batch ids wrap; half the range separates earlier ids from later ones.
inline constexpr uint32_t zarn_batch_id_half_range = 0x7FFFFFFF;

// Whether `batch_id` is at or before `last_finished` in wrap order.
constexpr bool zarn_batch_id_is_finished(uint32_t last_finished, uint32_t batch_id) {
  if (last_finished < zarn_batch_id_half_range) return batch_id > zarn_batch_id_half_range || batch_id <= last_finished;
  return batch_id >= zarn_batch_id_half_range && batch_id <= last_finished;
}

// The later of a finished batch id and the last finished one, in wrap order.
constexpr uint32_t zarn_batch_id_later(uint32_t last_finished, uint32_t batch_id) {
  return zarn_batch_id_is_finished(last_finished, batch_id) ? last_finished : batch_id;
}

// Whether the usage's batch is still being recorded, or waits for its submission.
inline bool zarn_bo_usage_unflushed(const zarn_bo_usage& usage) {
  const zarn_batch_usage* u = usage.u.load(std::memory_order_relaxed);
  return u && u->unflushed;
}

// Whether the usage belongs to the batch state's current life.
inline bool zarn_bo_usage_matches(const zarn_bo_usage& usage, const zarn_batch_state& bs) {
  return usage.u == &bs.usage && usage.submit_count == bs.usage.submit_count;
}

}  // namespace brelind

namespace brelind {

// Calls a Vulkan command that may fail for lack of device memory at most five times, sleeping longer after each
// such failure; any other result ends the tries at once. The last result counts.
inline constexpr int64_t zarn_vram_retry_sleeps_us[] = {0, 1'000, 10'000, 500'000, 1'000'000};
void zarn_vram_retry_sleep(int64_t microseconds);
template <typename Call>
VkResult zarn_retry_vram(Call&& call) {
  VkResult result = VK_SUCCESS;
  for (int64_t sleep : zarn_vram_retry_sleeps_us) {
    result = call();
    if (result != VK_ERROR_OUT_OF_DEVICE_MEMORY) break;
    zarn_vram_retry_sleep(sleep);
  }
  return result;
}

// Batch states: made, recycled and destroyed. The context keeps the current state, its pending list (oldest first)
// and a free list; the screen keeps states that destroyed contexts handed back.
zarn_batch_state* zarn_create_batch_state(zarn_context* ctx);
zarn_batch_state* zarn_get_batch_state(zarn_context* ctx);
void zarn_reset_batch_state(zarn_context* ctx, zarn_batch_state* bs);
void zarn_batch_reset_all(zarn_context* ctx);
void zarn_clear_batch_state(zarn_context* ctx, zarn_batch_state* bs);
void zarn_batch_state_clear_resources(zarn_screen* screen, zarn_batch_state* bs);
void zarn_batch_state_destroy(zarn_screen* screen, zarn_batch_state* bs);
void zarn_batch_state_free(zarn_screen* screen, zarn_batch_state* bs);  // accepts none
// The context's lists: ended states wait on the pending one, oldest first, and clean ones on the free one.
void zarn_batch_append_free(zarn_context* ctx, zarn_batch_state* bs);
zarn_batch_state* zarn_batch_pop_pending(zarn_context* ctx);  // the oldest, or none

// Starting and ending batches. After zarn_end_batch the caller starts the next one unless the device is lost. Ending
// one waits for the device when more than zarn_max_pending_batches would stay pending, finished ones reclaimed.
inline constexpr uint32_t zarn_max_pending_batches = 50;
void zarn_start_batch(zarn_context* ctx);
void zarn_end_batch(zarn_context* ctx);
// The two halves of a submission, run on the flush queue or inline, in this order.
void zarn_submit_queue(void* bs, void* screen, int thread_index);
void zarn_post_submit(void* bs, void* screen, int thread_index);

// Tracking the objects that a batch uses: the batch keeps a reference to the resource's current object until it has
// run.
void zarn_batch_reference_resource(zarn_context* ctx, zarn_resource* res);
zarn_resource_object* zarn_batch_use_resource(zarn_context* ctx, zarn_resource* res, bool write);
// Once per batch: the batch holds the program and becomes its usage, and has work.
void zarn_batch_reference_program(zarn_context* ctx, zarn_program* program);
// At the batch's reset: the programs that it held no longer name it as their usage, and are let go.
void zarn_batch_release_programs(zarn_batch_state* bs);
void zarn_batch_reset_object(zarn_screen* screen, zarn_batch_state* bs, ref<zarn_resource_object> obj);

// Completion: the fast test makes no Vulkan call; the batch test reports a device loss to the context once.
bool zarn_screen_usage_check_completion(zarn_screen* screen, const zarn_batch_usage* usage);
bool zarn_screen_usage_check_completion_fast(zarn_screen* screen, const zarn_batch_usage* usage);
bool zarn_batch_usage_check_completion(zarn_context* ctx, const zarn_batch_usage* usage);
bool zarn_check_batch_completion(zarn_context* ctx, uint32_t batch_id);
// Waits until the usage's batch has been handed to the queue, or the deadline (absolute, in nanoseconds; none waits
// for ever) passes, or the device is lost. True when it is no longer unflushed.
bool zarn_batch_usage_wait_flushed(zarn_screen* screen, zarn_batch_usage* usage, std::optional<int64_t> deadline);
// Waits for the usage's batch to finish; this context's own batch is flushed first, while another context's is given a
// bounded time to be submitted, after which only what has been submitted is waited for.
void zarn_batch_usage_wait(zarn_context* ctx, zarn_batch_usage* usage);
void zarn_batch_usage_try_wait(zarn_context* ctx, zarn_batch_usage* usage);
void zarn_wait_on_batch(zarn_context* ctx, uint32_t batch_id);

// Calls the context's reset callback once when the screen has lost its device.
void zarn_report_device_lost_once(zarn_context* ctx);

}  // namespace brelind
