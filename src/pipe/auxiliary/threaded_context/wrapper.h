// The wrapper's own record: the ring of batches that carry call records to the driver thread, the ring of buffer
// lists that say which buffers those batches use, and the binding tables from which the application's thread
// answers whether a buffer is busy.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/auxiliary/upload_manager.h"
#include "util/memory/slab_pool.h"
#include "util/threads/record_ring.h"

namespace brelind {

inline constexpr unsigned TC_SLOT_BYTES = record_slot_bytes;
inline constexpr unsigned TC_SLOTS_PER_BATCH = 1536;
// The last slot of a batch is kept for the end-of-batch marker.
inline constexpr unsigned TC_MAX_RECORD_SLOTS = TC_SLOTS_PER_BATCH - 1;
inline constexpr unsigned TC_BATCH_COUNT = 10;
inline constexpr unsigned TC_MAX_QUEUED_BATCHES = 8;
inline constexpr unsigned TC_BUFFER_LIST_COUNT = 40;
// Every this many buffer lists, a driver that signals its own flushes is told to flush.
inline constexpr unsigned TC_BUFFER_LISTS_PER_DRIVER_FLUSH = 20;
inline constexpr unsigned TC_BUFFER_ID_BITS = 16384;
inline constexpr unsigned TC_SHADER_STAGES = 6;  // vertex to compute
// A batch holds at most this many framebuffer changes, each of which opens a render pass.
inline constexpr unsigned TC_MAX_PASSES_PER_BATCH = 128;
inline constexpr unsigned TC_MAX_FRAMEBUFFER_RESOURCES = PIPE_MAX_COLOR_BUFS + 1;  // the colours, then depth-stencil

// The record kinds, numbered as the replay and the outside writers of records agree.
enum class tc_call : uint16_t {
  draw_single,
  set_vertex_buffers,
  set_constant_buffer,
  bind_rasterizer_state,
  buffer_unmap,
  bind_vertex_elements_state,
  bind_vs_state,
  bind_fs_state,
  bind_depth_stencil_alpha_state,
  set_sampler_views,
  set_viewport_states,
  flush,
  flush_resource,
  resource_copy_region,
  bind_sampler_states,
  texture_unmap,
  bind_blend_state,
  draw_multi,
  set_framebuffer_state,
  clear,
  set_shader_images,
  set_shader_buffers,
  delete_rasterizer_state,
  delete_vs_state,
  delete_vertex_elements_state,
  delete_fs_state,
  delete_depth_stencil_alpha_state,
  set_min_samples,
  delete_blend_state,
  set_stream_output_targets,
  set_stencil_ref,
  set_sample_mask,
  bind_tes_state,
  bind_tcs_state,
  bind_gs_state,
  bind_compute_state,
  set_tess_state,
  set_polygon_stipple,
  set_patch_vertices,
  set_blend_color,
  replace_buffer_storage,
  delete_sampler_state,
  flush_deferred,
  callback,
  fence_server_sync,
  destroy_query,
  begin_query,
  end_query,
  get_query_result_resource,
  render_condition,
  set_inlinable_constants,
  set_sample_locations,
  set_scissor_states,
  set_window_rectangles,
  transfer_flush_region,
  buffer_subdata,
  texture_subdata,
  emit_string_marker,
  draw_single_drawid,
  draw_indirect,
  draw_vstate_single,
  draw_vstate_multi,
  launch_grid,
  blit,
  generate_mipmap,
  invalidate_resource,
  clear_render_target,
  clear_depth_stencil,
  clear_buffer,
  clear_texture,
  resource_commit,
  set_active_query_state,
  set_clip_state,
  texture_barrier,
  memory_barrier,
  delete_texture_handle,
  make_texture_handle_resident,
  delete_image_handle,
  make_image_handle_resident,
  set_context_param,
  set_frontend_noop,
  delete_compute_state,
  delete_gs_state,
  delete_tcs_state,
  delete_tes_state,
  begin_perf_query,
  end_perf_query,
  end_of_batch,
};
inline constexpr unsigned TC_CALL_COUNT = unsigned(tc_call::end_of_batch) + 1;

// The first four bytes of every record.
struct tc_call_header {
  uint16_t slot_count;  // of the whole record
  tc_call call_id;
};
static_assert(sizeof(tc_call_header) == 4);

// What a render pass does to the framebuffer's attachments, summarised while it is recorded. The driver reads the
// first bytes as bits, and only once `ready` is signalled.
struct tc_pass_usage {
  uint8_t cbuf_clear;       // colour attachments fully cleared before any draw
  uint8_t cbuf_load;        // colour attachments whose old contents are needed
  uint8_t cbuf_invalidate;  // colour attachments whose contents are dropped at the end
  bool zsbuf_clear : 1;
  bool zsbuf_clear_partial : 1;
  bool zsbuf_load : 1;
  bool zsbuf_invalidate : 1;
  bool has_draw : 1;
  bool has_resolve : 1;
  bool has_query_ends : 1;
  bool : 1;
  uint8_t cbuf_fbfetch;  // colour attachments read by the fragment shader; the driver's callbacks write these
  bool zsbuf_write_fs : 1;
  bool zsbuf_write_dsa : 1;
  bool zsbuf_read_dsa : 1;
  bool zsbuf_fbfetch : 1;
  bool : 4;
  uint8_t unused[2];
  queue_fence ready;
  tc_pass_usage* next;  // the record that continues this pass in the next batch
  tc_pass_usage* prev;
};
// The attachment bits, which are copied and compared as one word.
inline constexpr size_t TC_PASS_USAGE_BITS_SIZE = offsetof(tc_pass_usage, ready);

// Its fence is unsignalled while it is queued or replayed by the driver thread.
struct tc_call_batch : record_batch<TC_SLOTS_PER_BATCH> {
  tc_context_wrapper* owner = nullptr;
  uint16_t buffer_list = 0;
  int16_t pass_index = -1;
  uint16_t max_pass_index = 0;
  tc_call_header* last_mergeable = nullptr;  // the last buffer_subdata record, which may grow while it is the last
  bool first_fb_seen = false;
  uint8_t index = 0;
  ref<tc_batch_token> token;
  std::unique_ptr<tc_pass_usage[]> pass_records;  // TC_MAX_PASSES_PER_BATCH, with render-pass tracking

  tc_call_header* record_at(unsigned slot) { return reinterpret_cast<tc_call_header*>(&slots[slot]); }
};

struct tc_buffer_usage_list {
  queue_fence flushed;  // unsignalled from the start of its batch until the driver has flushed that batch's work
  uint32_t ids[TC_BUFFER_ID_BITS / 32];

  void mark(uint32_t id) {
    const uint32_t bit = id % TC_BUFFER_ID_BITS;
    ids[bit / 32] |= 1u << (bit % 32);
  }
  bool has(uint32_t id) const {
    const uint32_t bit = id % TC_BUFFER_ID_BITS;
    return ids[bit / 32] & (1u << (bit % 32));
  }
};

// Which buffer identities are bound where; 0 is nothing.
struct tc_binding_tables {
  uint32_t vertex_buffers[PIPE_MAX_ATTRIBS] = {};
  uint32_t streamout_buffers[PIPE_MAX_SO_BUFFERS] = {};
  uint32_t const_buffers[TC_SHADER_STAGES][PIPE_MAX_CONSTANT_BUFFERS] = {};
  uint32_t shader_buffers[TC_SHADER_STAGES][PIPE_MAX_SHADER_BUFFERS] = {};
  uint32_t image_buffers[TC_SHADER_STAGES][PIPE_MAX_SHADER_IMAGES] = {};
  uint32_t sampler_buffers[TC_SHADER_STAGES][PIPE_MAX_SHADER_SAMPLER_VIEWS] = {};
  uint32_t shader_buffers_writeable_mask[TC_SHADER_STAGES] = {};
  uint64_t image_buffers_writeable_mask[TC_SHADER_STAGES] = {};
};

// The application's thread owns everything but what the comments give to the driver thread.
struct tc_context_wrapper : pipe_context {
  tc_context_wrapper(pipe_context* driver, slab_parent_pool& pool) : driver(driver), transfer_pool(pool) {}

  // Unique in the process: it marks the uses of resources that this wrapper records.
  const uint32_t identity = [] {
    static std::atomic<uint32_t> made = 0;
    return ++made;
  }();
  pipe_context* driver;
  slab_child_pool transfer_pool;  // of tc_transfer records; thread-safe maps, made on any thread, use the heap
  tc_replace_buffer_storage_function replace_storage = nullptr;
  tc_wrap_options options;
  uint32_t map_alignment = 0;
  uint32_t const_buffer_alignment = 0;
  std::unique_ptr<upload_mgr> own_stream_uploader, own_const_uploader;

  tc_query* unflushed_queries = nullptr;  // driver thread: ended, not yet flushed, linked through tc_query::next

  bool force_staging_uploads = true;
  bool add_all_gfx_bindings = false, add_all_compute_bindings = false;
  uint8_t active_queries = 0;
  uint64_t mapped_bytes = 0, mapped_bytes_limit = 0;  // of the maps whose unmap is recorded
  uint64_t replaced_bytes = 0, replaced_bytes_limit = 0;

  bool tcs_used = false, tes_used = false, gs_used = false;
  bool fb_seen = false, in_pass = false, query_ended = false, flushing = false;
  bool streamout_bound = false;
  bool shader_buffers_bound[TC_SHADER_STAGES] = {};
  bool images_bound[TC_SHADER_STAGES] = {};
  bool sampler_buffers_bound[TC_SHADER_STAGES] = {};
  std::atomic<int8_t> last_completed = -1;             // written by the driver thread
  std::atomic<bool> replay_ran_out_of_memory = false;  // set by the driver thread, taken by take_out_of_memory
  uint8_t bound_vertex_buffers = 0;
  // The driver reads user vertex buffers during the draw, so draws that use them are replayed before they return.
  bool user_vertex_buffers_bound = false;
  uint32_t max_const_buffers = 0, max_shader_buffers = 0, max_images = 0, max_samplers = 0;
  uint32_t bound_cbufs = 0;

  uint32_t next_list = 0;
  uint32_t generation = 0;

  // Driver thread: buffer-list fences to signal after the driver's next flush.
  std::array<queue_fence*, TC_BUFFER_LIST_COUNT> fences_to_signal = {};
  uint32_t fences_to_signal_count = 0;

  tc_binding_tables bindings;
  // The batches, with the driver thread's queue; a batch's index is the one its resources' last use names.
  record_ring<tc_call_batch, TC_BATCH_COUNT> ring;
  tc_buffer_usage_list buffer_lists[TC_BUFFER_LIST_COUNT];

  std::array<ref<pipe_resource>, TC_MAX_FRAMEBUFFER_RESOURCES> fb_resources;  // the colours, then depth-stencil
  ref<pipe_resource> fb_resolve;
  tc_pass_usage* pass_recording = nullptr;
  tc_pass_usage* pass_executing = nullptr;  // driver thread

  tc_call_batch& current_batch() { return ring.current(); }
  tc_buffer_usage_list& current_list() { return buffer_lists[next_list]; }

  // Places a record of `slots` slots in the current batch, submitting it first when the record does not fit.
  tc_call_header* add_call(tc_call call, unsigned slots);
  // A record that holds references is made zeroed but for its header, and its replay destroys it (tc_replayed).
  template <class Record>
  Record& add(tc_call call, unsigned slots = (sizeof(Record) + TC_SLOT_BYTES - 1) / TC_SLOT_BYTES) {
    tc_call_header* at = add_call(call, slots);
    if constexpr (std::is_trivially_destructible_v<Record>) {
      return *reinterpret_cast<Record*>(at);
    } else {
      assert(slots * TC_SLOT_BYTES >= sizeof(Record));
      const tc_call_header header = *at;
      Record* record = ::new (static_cast<void*>(at)) Record{};
      *reinterpret_cast<tc_call_header*>(record) = header;
      return *record;
    }
  }

  // Identity 0 is never marked.
  void mark_buffer(uint32_t id) {
    if (id) current_list().mark(id);
  }
  void mark_buffer(pipe_resource* buffer) {
    if (buffer) mark_buffer(tc_state(buffer).buffer_id_unique);
  }
  // A texture, or a resource that may be one, is used by the batch being recorded.
  void set_resource_batch_usage(pipe_resource* resource) {
    if (!resource) return;
    std::atomic<tc_batch_use>& last = tc_state(resource).last_use;
    const tc_batch_use seen = last.load(std::memory_order_relaxed);
    const bool stays_in_use = seen.context == identity && seen.batch == TC_ALWAYS_IN_USE;
    last.store(use_by(stays_in_use ? TC_ALWAYS_IN_USE : int8_t(ring.next)), std::memory_order_relaxed);
  }
  // A resource that was in use for good, as an attachment or mapped, is now used by the batch being recorded.
  void set_resource_batch_usage_after_use(pipe_resource* resource) {
    if (resource) tc_state(resource).last_use.store(use_by(int8_t(ring.next)), std::memory_order_relaxed);
  }
  // Bound as an attachment, or mapped.
  void set_resource_always_in_use(pipe_resource& resource) {
    tc_state(&resource).last_use.store(use_by(TC_ALWAYS_IN_USE), std::memory_order_relaxed);
  }
  tc_batch_use use_by(int8_t batch) const {
    return {.context = identity, .batch = batch, .generation = uint16_t(generation)};
  }
};

inline tc_context_wrapper& tc_wrapper_of(pipe_context* pipe) { return *static_cast<tc_context_wrapper*>(pipe); }

// The record that is being replayed, destroyed with the references that it holds once the replay is done.
template <class Record>
class tc_replayed {
 public:
  explicit tc_replayed(tc_call_header* header) : record_(*reinterpret_cast<Record*>(header)) {}
  tc_replayed(const tc_replayed&) = delete;
  ~tc_replayed() { std::destroy_at(&record_); }

  Record& operator*() const { return record_; }
  Record* operator->() const { return &record_; }

 private:
  Record& record_;
};

// Notes that the driver ran out of memory in a replayed call, for take_out_of_memory to report; logs it once in the
// process.
[[gnu::cold]] void tc_note_exhausted_replay(tc_context_wrapper& tc);

// Replays one recorded call on the driver, to which the function is given first. A driver that runs out of memory
// throws std::bad_alloc, which nothing on the driver thread can take: the call is dropped, as a draw the driver cannot
// allocate for is, replay goes on, and the application learns of it from take_out_of_memory.
template <class Function, class... Arguments>
void tc_call_driver(tc_context_wrapper& tc, Function function, Arguments&&... arguments) noexcept {
  try {
    function(tc.driver, std::forward<Arguments>(arguments)...);
  } catch (const std::bad_alloc&) {
    tc_note_exhausted_replay(tc);
  }
}

// Submission, replay and synchronisation.
void tc_submit_batch(tc_context_wrapper& tc, bool carry_pass_records);
void tc_wait_and_drain(tc_context_wrapper& tc);
void tc_flush(pipe_context* pipe, fence_handle** fence, uint32_t flags);
void tc_destroy(pipe_context* pipe);
// Marks every ended query flushed; on the driver thread, or with it idle.
void tc_mark_queries_flushed(tc_context_wrapper& tc);

// Buffer tracking.
bool tc_is_buffer_busy(tc_context_wrapper& tc, pipe_resource* buffer, uint32_t map_usage);
bool tc_is_buffer_bound_for_write(tc_context_wrapper& tc, uint32_t id);
bool tc_invalidate_buffer(tc_context_wrapper& tc, pipe_resource* buffer);
void tc_add_all_gfx_bindings(tc_context_wrapper& tc);
void tc_add_stage_bindings(tc_context_wrapper& tc, unsigned stage);
void tc_buffer_range_add(pipe_resource* buffer, tc_byte_range& range, uint32_t start, uint32_t end);
// The buffer loses its CPU copy and may not have one again.
void tc_buffer_disable_cpu_storage(pipe_resource* buffer);
// Starts the buffer list of the batch being recorded.
void tc_begin_next_buffer_list(tc_context_wrapper& tc);

// Render-pass tracking; all only with tc_wrap_options::track_render_passes.
// False when memory runs out.
bool tc_pass_setup(tc_context_wrapper& tc, tc_call_batch& batch);
void tc_pass_advance(tc_context_wrapper& tc, tc_call_batch& batch, bool full_copy);
void tc_pass_signal(tc_context_wrapper& tc);
void tc_pass_sanitize(tc_context_wrapper& tc);
void tc_pass_draw(tc_context_wrapper& tc);
void tc_pass_after_sync(tc_context_wrapper& tc);
void tc_pass_framebuffer(tc_context_wrapper& tc, bool zsbuf_changed);
void tc_pass_clear(tc_context_wrapper& tc, uint32_t buffers, bool scissored);
void tc_pass_invalidate(tc_context_wrapper& tc, pipe_resource* texture);
void tc_pass_bind_fs(tc_context_wrapper& tc, tc_operation_argument<&pipe_context::bind_fs_state, 0> shader);
void tc_pass_bind_depth_stencil_alpha(tc_context_wrapper& tc,
                                      tc_operation_argument<&pipe_context::bind_depth_stencil_alpha_state, 0> state);
// True for a resolve into the framebuffer's resolve target, which the driver does at the end of the pass instead.
bool tc_pass_blit_is_resolve_only(tc_context_wrapper& tc, const pipe_blit_info& info);

// The operations of the wrapper's pipe_context.
void tc_install_operations(tc_context_wrapper& tc);
void tc_install_transfer_operations(tc_context_wrapper& tc);
void tc_install_draw_operations(tc_context_wrapper& tc);

}  // namespace brelind
