// The threaded context: a pipe_context that records the calls made on it into batches, which one driver thread
// replays into the driver's own context, so that the application's thread rarely waits for the driver.
// A driver that lets itself be wrapped derives its resources from tc_resource and its queries from tc_query; its
// transfers need no particular form.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <tuple>

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"
#include "util/memory/ref.h"
#include "util/threads/queue_fence.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

class slab_parent_pool;
struct tc_context_wrapper;
struct tc_pass_usage;

// Map flags of the threaded context, which the driver behind it sees too.
enum tc_map_flags : uint32_t {
  // The map uploads a whole buffer or its CPU copy: it is neither served from a CPU copy nor makes one.
  TC_MAP_CPU_STORAGE_UPLOAD = 1u << 28,
  // The wrapper has decided how to map: the driver neither replaces the storage nor infers unsynchronised access,
  // and the flags are not improved again. The two bits always come together.
  TC_MAP_DECIDED = (1u << 29) | (1u << 30),
  // The map runs on the application's thread while the driver thread may be busy; the driver must not touch the
  // state that belongs to its thread.
  TC_MAP_DRIVER_THREAD_UNSYNC = 1u << 31,
};

// A flush that the wrapper recorded, which the driver runs on its own thread.
inline constexpr uint32_t TC_FLUSH_RECORDED = 1u << 31;

// The types of an operation of pipe_context, taken from the operation list.
template <class Member>
struct tc_operation_signature;
template <class Result, class... Arguments>
struct tc_operation_signature<Result (*pipe_context::*)(pipe_context*, Arguments...)> {
  using result = Result;
  using arguments = std::tuple<Arguments...>;
};
template <auto Operation>
using tc_operation_result = typename tc_operation_signature<decltype(Operation)>::result;
template <auto Operation, size_t Index>
using tc_operation_argument =
    std::tuple_element_t<Index, typename tc_operation_signature<decltype(Operation)>::arguments>;

// A byte range that may hold defined data; other contexts may widen it, hence the lock.
struct tc_byte_range {
  static constexpr uint32_t empty_start = std::numeric_limits<uint32_t>::max();

  uint32_t start = empty_start, end = 0;
  simple_mutex lock;

  bool is_empty() const { return start >= end; }
  bool intersects(uint32_t from, uint32_t to) const { return std::max(start, from) < std::min(end, to); }
  void clear() { start = empty_start, end = 0; }
};

// Which batch last used a resource, for the busy test of textures.
inline constexpr int8_t TC_NEVER_USED = -1;
inline constexpr int8_t TC_ALWAYS_IN_USE = 127;  // bound as an attachment, or mapped

// The last use of a resource by a threaded context. Each context of a share group that uses the resource writes its
// own here, so the parts travel as one word, and a context trusts only a use that it wrote itself.
struct tc_batch_use {
  uint32_t context = 0;  // tc_context_wrapper::identity; 0 for none
  int8_t batch = TC_NEVER_USED;
  uint8_t unused = 0;
  // The low bits of the context's generation of render passes. A use that wrapped around seems recent, and the busy
  // test then errs on the side of waiting.
  uint16_t generation = 0;
};
static_assert(std::atomic<tc_batch_use>::is_always_lock_free);

// What the threaded context keeps of each resource. The application's thread owns all but the atomic members and
// the ranges, which other contexts and the driver thread change too.
struct tc_resource_state {
  pipe_resource* latest = nullptr;   // the newest storage: the resource itself, or `replacement`
  ref<pipe_resource> replacement;    // storage that took the resource's place
  std::byte* cpu_storage = nullptr;  // a copy of the whole buffer, freed with std::free
  tc_byte_range valid_range;
  bool is_shared = false;
  bool is_user_ptr = false;
  bool allow_cpu_storage = false;
  std::atomic<tc_batch_use> last_use;
  uint32_t buffer_id_unique = 0;  // given by the driver; 0: none, and the buffer counts as busy while in any batch
  std::atomic<int32_t> pending_staging_uploads = 0;
  tc_byte_range pending_staging_range;
};

// The base of every resource of a driver behind the wrapper.

// The wrapper's mapping of a buffer: from staging memory, from the CPU copy, or around the driver's own mapping.
struct tc_transfer {
  pipe_transfer base;          // of the buffer that the caller mapped
  uint32_t offset;             // of the data in `staging`
  ref<pipe_resource> staging;  // or null
  tc_byte_range* valid_range;  // of the buffer
  bool cpu_storage_mapping;
  pipe_transfer* driver;  // the driver's mapping, or null
};
// A creator's pool for tc_context_wrap hands out items of this size.
inline constexpr size_t TC_TRANSFER_POOL_ITEM_SIZE = sizeof(tc_transfer);
inline constexpr uint32_t TC_TRANSFER_POOL_ITEMS_PER_PAGE = 16;

// Called by the driver when it makes and destroys a resource; tc_resource does both.
void tc_resource_init(pipe_resource* resource, bool allow_cpu_storage);
void tc_resource_fini(pipe_resource* resource);

// The base of every resource of a driver behind the wrapper. It keeps no CPU copy unless the driver calls
// tc_resource_init again to allow one.
struct tc_resource : pipe_resource {
  tc_resource(const pipe_resource& templ) : pipe_resource(templ) { tc_resource_init(this, false); }
  tc_resource(const tc_resource&) = delete;
  ~tc_resource() { tc_resource_fini(this); }

  tc_resource_state threaded;
};

inline tc_resource_state& tc_state(pipe_resource* resource) { return static_cast<tc_resource*>(resource)->threaded; }

// The base of every query of a driver behind the wrapper. The list of ended queries belongs to the driver thread;
// the counters say whether the last end has been flushed.
struct tc_query : query_object {
  tc_query* prev = nullptr;
  tc_query* next = nullptr;
  uint32_t ends_recorded = 0;              // application's thread
  uint32_t ends_replayed = 0;              // driver thread
  std::atomic<uint32_t> ends_flushed = 0;  // written by whoever replays, read by the application's thread
};

// Held by a driver fence that was made for a batch not yet submitted. `owner` is cleared once the batch is on its
// way, which tells the fence that it need not flush.
struct tc_batch_token : ref_counted<tc_batch_token> {
  std::atomic<tc_context_wrapper*> owner = nullptr;
};

// The driver's swap of storage, run on the driver thread: `dst` takes the storage of `src`, is rebound wherever
// `rebind_mask` says when `num_rebinds` is not 0, and the identity `delete_buffer_id` is free again.
using tc_replace_buffer_storage_function = void (*)(pipe_context* driver, pipe_resource* dst, pipe_resource* src,
                                                    unsigned num_rebinds, uint32_t rebind_mask,
                                                    uint32_t delete_buffer_id);

// Binding groups of the rebind mask.
enum tc_binding_group : uint32_t {
  TC_BINDING_VERTEX_BUFFER = 0,
  TC_BINDING_STREAMOUT_BUFFER = 1,
  TC_BINDING_CONSTANT_BUFFER_VS = 2,  // + stage
  TC_BINDING_SAMPLERVIEW_VS = 8,      // + stage
  TC_BINDING_SHADER_BUFFER_VS = 14,   // + stage
  TC_BINDING_SHADER_IMAGE_VS = 20,    // + stage
};

struct tc_wrap_options {
  // Writes into the empty `slot` a driver fence for a batch that has not been submitted, or leaves it empty when that
  // fails; enables asynchronous flushes.
  void (*make_fence)(pipe_context* driver, tc_batch_token* token, fence_handle** slot) = nullptr;
  // Whether the driver still uses the resource for a map of that usage; without it every buffer is busy.
  bool (*resource_busy)(pipe_screen* screen, pipe_resource* resource, uint32_t usage) = nullptr;
  bool driver_signals_flush = false;    // the driver calls tc_notify_driver_flush after each of its flushes
  bool direct_reset_status = false;     // get_device_reset_status needs no synchronisation
  bool direct_fence_fd = false;         // nor does create_fence_fd
  bool direct_texture_subdata = false;  // texture_subdata may run on the application's thread for an idle texture
  bool track_render_passes = false;
  // Add a state's or shader's use of the attachments to a render-pass record; they only set bits.
  void (*depth_state_parse)(tc_operation_argument<&pipe_context::bind_depth_stencil_alpha_state, 0> state,
                            tc_pass_usage* usage) = nullptr;
  void (*fragment_shader_parse)(tc_operation_argument<&pipe_context::bind_fs_state, 0> state,
                                tc_pass_usage* usage) = nullptr;
};

// A debugging driver that stands between the wrapper and the driver: given the driver's new context, it returns the
// context that the wrapper is to drive, and may replace the storage swap and the callbacks of the options with its
// own. The trace driver sets it when it wraps its first screen.
using tc_driver_context_hook = pipe_context* (*)(pipe_screen* screen, pipe_context* driver,
                                                 tc_replace_buffer_storage_function* replace_storage,
                                                 tc_wrap_options* options);
void tc_set_driver_context_hook(tc_driver_context_hook hook);

// Wraps a new driver context; the wrapper owns it from here on, also when this fails. Returns the wrapper's
// context, the driver's own when BRELIND_THREAD is false, or null. The pool hands out the wrapper's transfers.
// Without a replacement function, no buffer gets new storage.
pipe_context* tc_context_wrap(pipe_context* driver, slab_parent_pool& transfer_pool,
                              tc_replace_buffer_storage_function replace_storage, const tc_wrap_options* options,
                              tc_context_wrapper** out);

// Whether a context is a wrapper.
bool tc_is_wrapper(const pipe_context* pipe);

// Waits for every recorded call and returns the driver's context; any other context comes back unchanged.
pipe_context* tc_sync_and_unwrap(pipe_context* pipe);

// For a driver that waits on a fence of tc_wrap_options::make_fence, given the context that its caller passed: sends
// the fence's batch on its way when that context is the token's wrapper. A batch is written only by the thread that
// records into its wrapper, so a waiter that passes another context, or none, must not touch it and only waits.
void tc_flush_for_fence(pipe_context* pipe, tc_batch_token* token, bool prefer_async);

// For a driver with tc_wrap_options::driver_signals_flush, after each of its flushes. Null does nothing.
void tc_notify_driver_flush(tc_context_wrapper* wrapper);

// Flushes once the buffers mapped since the last submission weigh a `divisor`th of the machine's memory.
void tc_set_mapped_bytes_limit(tc_context_wrapper* wrapper, unsigned divisor);

// For the driver during replay: the usage record of the render pass being replayed, once it is complete.
const tc_pass_usage* tc_get_pass_usage(tc_context_wrapper* wrapper);

// Makes every context of a software driver's screen a wrapped one, from now on.
void tc_wrap_screen_contexts(pipe_screen& screen);

}  // namespace brelind
