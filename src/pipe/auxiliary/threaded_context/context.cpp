// Creation and destruction of the wrapper, submission of batches, their replay on the driver thread, and the
// synchronisation by which the application's thread catches up with it.
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>

#include "pipe/auxiliary/threaded_context/operation_table.h"
#include "pipe/auxiliary/threaded_context/records.h"
#include "pipe/interface/fence.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// Null until tc_set_driver_context_hook stores a hook. Its release store pairs with the acquire
// load in tc_context_wrap, so what was set up before the store is visible to the wrapping thread.
std::atomic<tc_driver_context_hook> driver_context_hook = nullptr;

// Built at compile time and indexed by call id. Custom rows are written after the plain ones, so a
// call that has both replays through its custom function.
constexpr auto tc_replays = [] {
  std::array<tc_replay_function, TC_CALL_COUNT> table{};
  tc_slots::for_each([&]<class Slot>() {
    if constexpr (Slot::has_plain_record) table[size_t(Slot::call)] = &tc_plain_call_of<Slot>::replay;
  });
  for (const tc_custom_replay& row : tc_custom_replays) table[size_t(row.call)] = row.replay;
  return table;
}();

// Only the end marker may lack an entry, because run_batch leaves its loop before it would look
// that one up.
constexpr bool every_call_replays() {
  for (unsigned call = 0; call < TC_CALL_COUNT; ++call)
    if (!tc_replays[call] && tc_call(call) != tc_call::end_of_batch) return false;
  return true;
}
static_assert(every_call_replays(), "each record kind has one replay");
static_assert(unsigned(tc_call::end_of_batch) == 87);

// The marker sits behind the last record and is not counted in used_slots. add_call keeps
// used_slots at TC_MAX_RECORD_SLOTS or less, so the marker needs one slot beyond that limit.
void write_end_of_batch(tc_call_batch& batch) { *batch.record_at(batch.used_slots) = {1, tc_call::end_of_batch}; }

// Clearing the owner tells whoever still holds the token that the batch needs no more pushing:
// tc_flush_for_fence finds another owner than its wrapper and returns.
void drop_token(tc_call_batch& batch) {
  if (const ref<tc_batch_token> token = std::move(batch.token)) token->owner.store(nullptr, std::memory_order_release);
}

void run_batch(tc_call_batch& batch);

void run_batch_job(void* job, void*, int) { run_batch(*static_cast<tc_call_batch*>(job)); }

// The render pass that replay is in moves on at a flush, and at a framebuffer change unless no draw came since the
// last one.
void follow_render_pass(tc_context_wrapper& tc, tc_call call, bool& before_first_draw) {
  if (tc_is_draw(call)) {
    before_first_draw = false;
  } else if (call == tc_call::flush) {
    ++tc.pass_executing;
    before_first_draw = false;
  } else if (call == tc_call::set_framebuffer_state) {
    if (!before_first_draw) ++tc.pass_executing;
    before_first_draw = false;
  }
}

// Gives the batch's buffer list back for reuse. A driver that signals flushes itself keeps it
// until tc_notify_driver_flush, so the last list of each group forces a flush; otherwise the wait
// in tc_begin_next_buffer_list could have nothing to end it.
void release_buffer_list(tc_context_wrapper& tc, tc_call_batch& batch) {
  tc_buffer_usage_list& list = tc.buffer_lists[batch.buffer_list];
  if (!tc.options.driver_signals_flush) {
    list.flushed.signal();
    return;
  }
  tc.fences_to_signal[tc.fences_to_signal_count++] = &list.flushed;
  if (batch.buffer_list % TC_BUFFER_LISTS_PER_DRIVER_FLUSH == TC_BUFFER_LISTS_PER_DRIVER_FLUSH - 1)
    tc_call_driver(tc, tc.driver->flush, nullptr, PIPE_FLUSH_ASYNC);
}

// Runs on the driver thread for queued batches, and on the application's thread when
// tc_wait_and_drain replays the open batch. The latter waits for the queue first, so the two do
// not overlap.
void run_batch(tc_call_batch& batch) {
  tc_context_wrapper& tc = *batch.owner;
  const bool tracking = tc.options.track_render_passes;
  if (tracking) tc.pass_executing = batch.pass_records.get();
  bool before_first_draw = !batch.first_fb_seen;

  for (unsigned slot = 0;;) {
    tc_call_header* record = batch.record_at(slot);
    // Copied out before the replay, which may destroy the record, because follow_render_pass still
    // needs the id.
    const tc_call call = record->call_id;
    if (call == tc_call::end_of_batch) break;
    // The replay returns the slots it consumed, which can exceed this record's own: a run of
    // merged draws returns the sum of all its records.
    slot += tc_replays[size_t(call)](tc, record);
    // Comes after the replay, so a flush or framebuffer change is itself executed with the pass it
    // ends still current.
    if (tracking) follow_render_pass(tc, call, before_first_draw);
  }

  release_buffer_list(tc, batch);
  batch.first_fb_seen = false;
  batch.used_slots = 0;
  batch.last_mergeable = nullptr;
  if (tracking) {
    // Cuts the links in both directions, so that a reused pass record does not stay tied to one in
    // another batch. max_pass_index is an inclusive bound and is reset only after this loop.
    for (unsigned i = 0; i <= batch.max_pass_index; ++i)
      if (tc_pass_usage* continued = std::exchange(batch.pass_records[i].next, nullptr)) continued->prev = nullptr;
  }
  batch.max_pass_index = 0;
  tc.last_completed.store(int8_t(batch.index), std::memory_order_release);
  tc.ring.count_replayed();
}

}  // namespace

// The flag is set on each failure and belongs to one wrapper, while the message appears once per
// process, whichever context fails first.
void tc_note_exhausted_replay(tc_context_wrapper& tc) {
  tc.replay_ran_out_of_memory.store(true, std::memory_order_release);
  static std::once_flag logged;
  std::call_once(logged, [] {
    log_level(log_severity::error, log_default_tag, "threaded context: the driver ran out of memory; dropped a call");
  });
}

// Reserves space and fills in only the header; the caller writes the rest. A record that exactly
// reaches the limit still fits. Otherwise the batch is submitted as continuing its render pass, so
// a batch reference or buffer list taken before this call may no longer be the current one.
tc_call_header* tc_context_wrapper::add_call(tc_call call, unsigned slots) {
  assert(slots >= 1 && slots <= TC_MAX_RECORD_SLOTS);
  if (current_batch().used_slots + slots > TC_MAX_RECORD_SLOTS) tc_submit_batch(*this, true);
  tc_call_batch& batch = current_batch();
  tc_call_header* record = batch.record_at(batch.used_slots);
  batch.used_slots += slots;
  *record = {uint16_t(slots), call};
  return record;
}

// Needs the batch about to be filled to be current already, since it stores the list's index
// there. The list starts empty, so both flags make the next draw or dispatch enter the existing
// bindings again.
void tc_begin_next_buffer_list(tc_context_wrapper& tc) {
  tc.next_list = (tc.next_list + 1) % TC_BUFFER_LIST_COUNT;
  tc_buffer_usage_list& list = tc.current_list();
  list.flushed.wait();  // only a driver that signals flushes itself can still hold it
  list.flushed.reset();
  std::memset(list.ids, 0, sizeof list.ids);
  tc.current_batch().buffer_list = uint16_t(tc.next_list);
  tc.add_all_gfx_bindings = tc.add_all_compute_bindings = true;
}

// carry_pass_records is true when the batch merely ran full in mid-pass, and false when a flush or
// a fence ends it. The end marker and the token must be dealt with before submit, after which the
// batch belongs to the driver thread.
void tc_submit_batch(tc_context_wrapper& tc, bool carry_pass_records) {
  tc_call_batch& batch = tc.current_batch();
  write_end_of_batch(batch);
  tc.mapped_bytes = tc.replaced_bytes = 0;
  drop_token(batch);

  batch.pass_index = -1;
  if (tc.options.track_render_passes) {
    // Done before submit, because afterwards run_batch may already be walking this batch's pass
    // records and clearing their links.
    tc_call_batch& following = tc.ring.following();
    following.first_fb_seen = carry_pass_records;
    tc_pass_advance(tc, following, carry_pass_records);
  }

  const bool queued = tc.ring.submit(run_batch_job);
  // Counts laps of the ring, so that the same batch index can be told apart from one lap to the
  // next.
  if (tc.ring.next == 0) ++tc.generation;
  // Ten batches circulate and at most eight queue, so this one is idle; waiting costs nothing then.
  tc.current_batch().done.wait();
  // The batch now to be filled may be one that the stopped queue dropped, which is the oldest.
  if (!queued) tc.ring.replay_dropped(0, run_batch);
  tc_begin_next_buffer_list(tc);
}

// On return all recorded calls have reached the driver, in order: first the queued batches, then
// dropped ones, then the open batch, replayed right here. The application's thread may then call
// the driver directly until it records again.
void tc_wait_and_drain(tc_context_wrapper& tc) {
  if (tc.options.track_render_passes) {
    // tc_flush sets `flushing` around its own drain, which exempts that sync from this step.
    if (tc.in_pass && !tc.flushing) tc_pass_sanitize(tc);
    tc_pass_signal(tc);
  }

  bool synced = tc.ring.wait_for_last();
  // Starts one batch later than in tc_submit_batch, because the current batch is still being
  // filled and is replayed below.
  tc.ring.replay_dropped(1, run_batch);

  tc_call_batch& batch = tc.current_batch();
  drop_token(batch);
  // An empty batch keeps its buffer list. After a replay the list has been released, so a new one
  // is needed. The slots are counted first, since run_batch sets used_slots to zero.
  if (batch.used_slots) {
    tc.ring.count_direct(batch.used_slots);
    tc.mapped_bytes = tc.replaced_bytes = 0;
    write_end_of_batch(batch);
    run_batch(batch);
    tc_begin_next_buffer_list(tc);
    synced = true;
  }
  if (synced) tc.ring.count_sync();

  if (tc.options.track_render_passes) tc_pass_after_sync(tc);
}

// Empties the list from its head. It runs either in a replayed flush or in tc_flush after the
// drain, so the two threads do not walk the list at once. The release store comes last, when the
// query is fully unlinked.
void tc_mark_queries_flushed(tc_context_wrapper& tc) {
  while (tc_query* query = tc.unflushed_queries) {
    tc.unflushed_queries = query->next;
    if (query->next) query->next->prev = nullptr;
    query->prev = query->next = nullptr;
    query->ends_flushed.store(query->ends_replayed, std::memory_order_release);
  }
}

namespace {

struct tc_flush_record {
  tc_call_header header;
  uint32_t flags;
  pipe_fence fence;  // the driver's fence for this flush, or none
};

void replay_flush_call(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_flush_record> record(header);
  tc_call_driver(tc, tc.driver->flush, record->fence ? record->fence.slot() : nullptr, record->flags);
}

void record_flush(tc_context_wrapper& tc, tc_call call, uint32_t flags, pipe_fence fence) {
  tc_flush_record& record = tc.add<tc_flush_record>(call);
  // The extra bit lets the driver tell a replayed flush from the direct call at the end of
  // tc_flush, which goes without it.
  record.flags = flags | TC_FLUSH_RECORDED;
  record.fence = std::move(fence);
}

}  // namespace

uint16_t tc_replay_flush(tc_context_wrapper& tc, tc_call_header* header) {
  replay_flush_call(tc, header);
  tc_mark_queries_flushed(tc);
  return header->slot_count;
}

// Leaves the queries unflushed, since a deferred flush does not yet promise that their commands
// were submitted.
uint16_t tc_replay_flush_deferred(tc_context_wrapper& tc, tc_call_header* header) {
  replay_flush_call(tc, header);
  return header->slot_count;
}

// Takes one of two routes. If the flush may be asynchronous and a fence can be made ahead of time,
// it is recorded; otherwise the wrapper drains and calls the driver directly. A requested fence
// that could not be made, for want of a token or otherwise, also falls through to the second
// route.
void tc_flush(pipe_context* pipe, fence_handle** fence, uint32_t flags) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  const bool deferred = flags & PIPE_FLUSH_DEFERRED;
  const bool async = flags & (PIPE_FLUSH_DEFERRED | PIPE_FLUSH_ASYNC);
  if (!(deferred && fence)) tc.in_pass = false;

  if (async && tc.options.make_fence) {
    pipe_fence made(tc.screen);
    tc_call_batch& batch = tc.current_batch();
    if (fence) {
      // Fences made for the same batch share one token. Relaxed order suffices for the owner, as
      // no other thread has seen the token yet.
      if (!batch.token) {
        batch.token = ref<tc_batch_token>::adopt(new (std::nothrow) tc_batch_token);
        if (batch.token) batch.token->owner.store(&tc, std::memory_order_relaxed);
      }
      if (batch.token) tc.options.make_fence(tc.driver, batch.token.get(), made.receive());
      // Hands over a copy, so the caller and the flush record each hold a reference to the fence.
      if (made) pipe_fence(made).hand_to(fence);
    }
    if (!fence || made) {
      // A deferred flush leaves the batch open with its token in place; tc_flush_for_fence can
      // push it out later.
      if (deferred) return record_flush(tc, tc_call::flush_deferred, flags, std::move(made));
      record_flush(tc, tc_call::flush, flags, std::move(made));
      tc_pass_signal(tc);
      tc_submit_batch(tc, false);
      tc.fb_seen = false;
      return;
    }
  }

  tc.flushing = true;
  tc_wait_and_drain(tc);
  if (!deferred) {
    tc_mark_queries_flushed(tc);
    tc.fb_seen = tc.query_ended = false;
  }
  tc.driver->flush(tc.driver, fence, flags);
  tc.flushing = false;
}

// A token whose owner is no longer this wrapper belongs to a batch already submitted or drained,
// so nothing is left to do. While earlier batches are still replaying, this one is queued behind
// them instead of making the caller wait.
void tc_flush_for_fence(pipe_context* pipe, tc_batch_token* token, bool prefer_async) {
  if (!tc_is_wrapper(pipe)) return;
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  if (token->owner.load(std::memory_order_acquire) != &tc) return;
  if (prefer_async || !tc.ring.last_is_replayed())
    tc_submit_batch(tc, false);
  else
    tc_wait_and_drain(tc);
}

// release_buffer_list appends to the same array without a lock, so this must run on the replaying
// thread or while replay is at rest. Resetting the count keeps a reused list from being signalled
// early by the next flush.
void tc_notify_driver_flush(tc_context_wrapper* wrapper) {
  if (!wrapper) return;
  for (uint32_t i = 0; i < wrapper->fences_to_signal_count; ++i) wrapper->fences_to_signal[i]->signal();
  wrapper->fences_to_signal_count = 0;
}

// An unknown memory size or a zero divisor leaves the limit as it was. With 16 GiB and a divisor
// of 4 it becomes 4 GiB.
void tc_set_mapped_bytes_limit(tc_context_wrapper* wrapper, unsigned divisor) {
  if (const std::optional<uint64_t> total = os_total_physical_memory(); total && divisor)
    wrapper->mapped_bytes_limit = *total / divisor;
}

void tc_set_driver_context_hook(tc_driver_context_hook hook) {
  driver_context_hook.store(hook, std::memory_order_release);
}

// The destroy pointer is the mark of a wrapper, so replacing it on a wrapped context would make
// this test fail.
bool tc_is_wrapper(const pipe_context* pipe) { return pipe && pipe->destroy == tc_destroy; }

pipe_context* tc_sync_and_unwrap(pipe_context* pipe) {
  if (!tc_is_wrapper(pipe)) return pipe;
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_wait_and_drain(tc);
  return tc.driver;
}

// The order matters. The uploaders were built on the wrapper and may record calls as they go, so
// they go before the drain; the queue ends before the driver it calls. A ring that was never
// initialised, as after an early failure in tc_context_wrap, has nothing to drain.
void tc_destroy(pipe_context* pipe) {
  const std::unique_ptr<tc_context_wrapper> tc(&tc_wrapper_of(pipe));
  tc->own_const_uploader.reset();
  tc->own_stream_uploader.reset();
  tc->stream_uploader = tc->const_uploader = nullptr;
  if (tc->ring.queue.is_initialized()) {
    tc_wait_and_drain(*tc);
    tc->ring.queue.destroy();
  }
  tc->driver->destroy(tc->driver);
  for (tc_buffer_usage_list& list : tc->buffer_lists) list.flushed.signal();
}

// Takes over the driver context: on failure it is destroyed and null is returned. With threading
// switched off the driver itself comes back and *out is left untouched.
pipe_context* tc_context_wrap(pipe_context* driver, slab_parent_pool& transfer_pool,
                              tc_replace_buffer_storage_function replace_storage, const tc_wrap_options* options,
                              tc_context_wrapper** out) {
  if (!driver) return nullptr;
  if (!debug_get_bool_option("BRELIND_THREAD", true)) return driver;

  tc_context_wrapper* tc = new (std::nothrow) tc_context_wrapper(driver, transfer_pool);
  if (!tc) {
    driver->destroy(driver);
    return nullptr;
  }
  if (options) tc->options = *options;
  tc->replace_storage = replace_storage;
  // The hook may replace the driver, the storage function and the options, so it runs after they
  // are set and before the screen or any option is read.
  if (const tc_driver_context_hook hook = driver_context_hook.load(std::memory_order_acquire))
    tc->driver = driver = hook(driver->screen, driver, &tc->replace_storage, &tc->options);
  pipe_screen* screen = driver->screen;
  tc->map_alignment = screen->caps.min_map_buffer_alignment;
  tc->const_buffer_alignment = std::max(screen->caps.constant_buffer_offset_alignment, 64u);
  tc->screen = screen;
  tc->priv = driver;
  tc->destroy = tc_destroy;

  try {
    tc->own_stream_uploader = std::make_unique<upload_mgr>(*tc);
    if (driver->const_uploader != driver->stream_uploader) tc->own_const_uploader = std::make_unique<upload_mgr>(*tc);
  } catch (const std::bad_alloc&) {
    tc_destroy(tc);
    return nullptr;
  }
  tc->stream_uploader = tc->own_stream_uploader.get();
  tc->const_uploader = tc->own_const_uploader ? tc->own_const_uploader.get() : tc->stream_uploader;

  tc->force_staging_uploads = true;
  if (!tc->ring.init("gdrv", TC_MAX_QUEUED_BATCHES)) {
    tc_destroy(tc);
    return nullptr;
  }

  for (unsigned i = 0; i < TC_BATCH_COUNT; ++i) {
    tc_call_batch& batch = tc->ring.batches[i];
    batch.owner = tc;
    batch.index = uint8_t(i);
    if (tc->options.track_render_passes && !tc_pass_setup(*tc, batch)) {
      tc_destroy(tc);
      return nullptr;
    }
  }

  const auto limit = [&](pipe_shader_cap cap, unsigned table_size) {
    // A negative answer counts as zero, and a large one is cut to the table: for a table of 32, -1
    // gives 0 and 40 gives 32.
    return std::min<unsigned>(std::max(screen->get_shader_param(screen, VORL_SHADER_FRAGMENT, cap), 0), table_size);
  };
  tc->max_const_buffers = limit(PIPE_SHADER_CAP_MAX_CONST_BUFFERS, PIPE_MAX_CONSTANT_BUFFERS);
  tc->max_shader_buffers = limit(PIPE_SHADER_CAP_MAX_SHADER_BUFFERS, PIPE_MAX_SHADER_BUFFERS);
  tc->max_images = limit(PIPE_SHADER_CAP_MAX_SHADER_IMAGES, PIPE_MAX_SHADER_IMAGES);
  tc->max_samplers = limit(PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS, PIPE_MAX_SHADER_SAMPLER_VIEWS);

  tc_install_operations(*tc);

  if (out) *out = tc;
  tc_begin_next_buffer_list(*tc);
  if (tc->options.track_render_passes) tc_pass_advance(*tc, tc->current_batch(), false);
  return tc;
}

}  // namespace brelind
