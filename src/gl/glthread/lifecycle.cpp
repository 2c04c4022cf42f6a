#include "gl/glthread/lifecycle.h"

#include <sched.h>

#include <array>
#include <mutex>

#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/draw_marshal.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/record.h"
#include "gl/glthread/upload.h"
#include "gl/glthread/vertex_arrays.h"
#include "gl/main/buffers/storage.h"
#include "gl/records/context/debug_state.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/draw/vertex_array_object.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/window_system.h"
#include "pipe/interface/context.h"
#include "util/os/env_options.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

constexpr unsigned lock_check_interval = 64;  // batches between two decisions on holding the shared locks
constexpr unsigned repin_interval = 128;      // flushes and finishes between two looks at the application's CPU
constexpr int64_t lock_interval_reset_after = 120 * nanoseconds_per_second;
constexpr int64_t max_lock_switch_interval = 32 * nanoseconds_per_second;
constexpr int st_repinning_off = -1;  // the state tracker leaves the driver's threads where they are

// The deleter of `gl_context::glthread`, which cannot see this type.
void destroy_state(glthread_state* gt) { std::default_delete<glthread_state>()(gt); }

// The screen has both of what the uploads need: buffers mapped without synchronisation from a thread other than the
// one that executes the context, and buffers that stay mapped while the driver draws from them. Tests may start the
// thread on any screen; the variable is read at each start, so that a process may set it after its first context.
bool screen_allows_gl_thread(const gl_context& ctx) {
  return debug_get_bool_option("BRELIND_GLTHREAD_ANY_SCREEN", false) ||
         (ctx.consts.map_unsynchronized_thread_safe && ctx.consts.draw_with_mapped_buffers);
}

void write_end_marker(glthread_state& gt) {
  reinterpret_cast<glthread_cmd_header*>(gt.current_batch->slots + gt.used)->id = glthread_command_id::end_marker;
  gt.current_batch->used_slots = gt.used;
  gt.used = 0;
  gt.owning_records.reset();  // the replay destroys them
  gt.last_call_list = gt.last_bind_buffer_prev = gt.last_bind_buffer = nullptr;
}

void repin_worker(gl_context& ctx, bool force) {
  glthread_state& gt = *ctx.glthread;
  if (!gt.thread_sched_enabled) return;
  if (!force && ++gt.pin_counter % repin_interval != 0) return;
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  if (thread_scheduler_apply_policy(gt.ring.queue.first_thread(), thread_kind::gl_worker, cpu, &gt.thread_sched_state))
    ctx.pipe->set_context_param(ctx.pipe, PIPE_CONTEXT_PARAM_UPDATE_THREAD_SCHEDULING, unsigned(cpu));
}

// Whether this context may hold the share group's buffer and texture locks for whole batches: only once it has been
// the only one to decide for longer than the interval, which grows while the contexts take turns slowly.
bool decide_shared_locks(gl_context& ctx) {
  shared_state& shared = *ctx.shared;
  std::lock_guard guard(shared.mutex);
  const int64_t now = os_time_get_nano();
  bool expired = now > shared.last_switch_time + shared.lock_switch_interval;
  if (shared.last_context != &ctx) {
    if (expired) {
      if (now > shared.last_switch_time + lock_interval_reset_after)
        shared.lock_switch_interval = nanoseconds_per_second;
      else if (shared.lock_switch_interval < max_lock_switch_interval)
        shared.lock_switch_interval *= 2;
    }
    shared.last_context = &ctx;
    shared.last_switch_time = now;
    expired = false;
  }
  return expired;
}

void clear_if_executed(std::atomic<int32_t>& last_change, int32_t index) {
  int32_t expected = index;
  last_change.compare_exchange_strong(expected, glthread_no_batch, std::memory_order_acq_rel);
}

// The frontend hears of the thread before the context becomes current on it.
void start_worker(void* job, void*, int) {
  const st_context* st = static_cast<gl_context*>(job)->st;
  if (st && st->frontend) st->frontend->set_background_context(st->frontend_context);
  _vorl_glapi_set_context(job);
}

// A binding that still holds one of the GL thread's upload buffers gets back the application's client array, which
// the copy kept, so that the application's own calls never see an upload buffer.
// An upload buffer of its own, made for one large upload, keeps the GL thread's mapping until its last reference
// goes; where that is the binding, the mapping ends here, through this context: the context may be destroyed while
// it is current nowhere, and a buffer's destructor ends only the mappings of the current context.
void restore_client_arrays(gl_context& ctx, gl_vertex_array_object& vao) {
  const glthread_vao* copy = vao.name ? glthread_lookup_vao(ctx, vao.name) : &ctx.glthread->default_vao;
  std::array<ref<gl_buffer_object>, VERT_ATTRIB_MAX> unbound;
  for (unsigned binding = 0; binding < VERT_ATTRIB_MAX; ++binding) {
    const vao_binding_record& record = vao.bindings[binding];
    if (!record.buffer || !record.buffer->is_mapped(MAP_GL_THREAD)) continue;
    unbound[binding] = ref(record.buffer.get());
    const bool client = copy && copy->user_pointer_mask & 1u << binding;
    const auto pointer = GLintptr(client ? copy->attribs[binding].pointer : 0);
    vao_bind_vertex_buffer(ctx, vao, binding, nullptr, pointer, record.stride);
  }
  // The shared upload buffer stays mapped: uploads go on into it once the GL thread is back.
  for (ref<gl_buffer_object>& buffer : unbound)
    if (buffer && buffer.get() != ctx.glthread->upload_buffer.get() && buffer->is_mapped(MAP_GL_THREAD))
      unmap_buffer_driver(ctx, *buffer, MAP_GL_THREAD);
}

// Executes a batch on the application's thread, whose dispatch table it keeps.
void execute_here(glthread_batch& batch) {
  const void* table = _vorl_glapi_get_dispatch();
  glthread_execute_batch(&batch, nullptr, 0);
  _vorl_glapi_set_dispatch(table);
}

}  // namespace

bool glthread_is_enabled(const gl_context& ctx) { return ctx.glthread && ctx.glthread->enabled; }

bool glthread_is_worker_thread(const gl_context& ctx) {
  return ctx.glthread && ctx.glthread->ring.queue.is_initialized() &&
         pthread_equal(pthread_self(), ctx.glthread->ring.queue.first_thread());
}

void glthread_init(gl_context& ctx) {
  // OpenGL ES 1 has no GL thread.
  if (ctx.glthread || ctx.api == gl_api::es1 || !screen_allows_gl_thread(ctx)) return;
  std::unique_ptr<glthread_state> owned;
  try {
    owned = std::make_unique<glthread_state>();
    ctx.dispatch.marshal_exec = alloc_dispatch_table(dispatch_refusal::gl_thread);
  } catch (const std::bad_alloc&) {
    ctx.dispatch.marshal_exec.reset();
    return;
  }
  glthread_state& gt = *owned;
  if (!gt.ring.init("gl", glthread_max_queued_batches)) {
    ctx.dispatch.marshal_exec.reset();
    return;
  }
  ctx.glthread = {owned.release(), destroy_state};
  gt.default_vao.reset();
  gt.current_vao = &gt.default_vao;
  install_marshal_functions(ctx, *ctx.dispatch.marshal_exec);
  for (glthread_batch& batch : gt.ring.batches) batch.ctx = &ctx;
  gt.current_batch = &gt.ring.current();

  glthread_reload_tracked_state(ctx);
  glthread_switch_to_marshal_table(ctx);

  queue_fence started;
  gt.ring.queue.add_job(&ctx, &started, start_worker);
  started.wait();

  gt.thread_sched_enabled = ctx.pipe->set_context_param && thread_scheduler_enabled();
  thread_scheduler_init_state(gt.thread_sched_state);
  repin_worker(ctx, true);
}

void glthread_destroy(gl_context& ctx) {
  glthread_state* gt = ctx.glthread.get();
  if (!gt) return;
  if (gt->enabled) glthread_switch_to_direct_table(ctx);
  gt->ring.queue.destroy();
  // Records made after the context was lost, which no one executes.
  glthread_discard_batch(*gt);
  glthread_release_upload_buffer(ctx);
  if (ctx.dispatch.call_table == ctx.dispatch.marshal_exec.get()) ctx.dispatch.call_table = ctx.dispatch.current;
  ctx.dispatch.marshal_exec.reset();
  ctx.glthread.reset();
}

void glthread_switch_to_marshal_table(gl_context& ctx) {
  glthread_state* gt = ctx.glthread.get();
  if (!gt || gt->enabled || glthread_context_is_lost(ctx) || gt->debug_output_synchronous) return;
  // Calls made directly meanwhile were not followed, nor the sizes that they gave buffers.
  if (!glthread_reload_tracked_state(ctx)) return;
  gt->buffer_sizes.clear();
  gt->enabled = true;
  ctx.dispatch.call_table = ctx.dispatch.marshal_exec.get();
  ctx.st->pin_counter = st_repinning_off;
  if (_vorl_glapi_get_dispatch() == ctx.dispatch.current) _vorl_glapi_set_dispatch(ctx.dispatch.call_table);
}

void glthread_switch_to_direct_table(gl_context& ctx) {
  glthread_state* gt = ctx.glthread.get();
  if (!gt) return;
  glthread_finish(ctx);
  gt->enabled = false;
  ctx.dispatch.call_table = ctx.dispatch.current;
  if (gt->thread_sched_enabled) ctx.st->pin_counter = 0;
  if (_vorl_glapi_get_dispatch() == ctx.dispatch.marshal_exec.get()) _vorl_glapi_set_dispatch(ctx.dispatch.call_table);
  if (ctx.is_core()) return;
  ctx.array.vao_names.walk_unlocked([&](gl_vertex_array_object* vao) { restore_client_arrays(ctx, *vao); });
  restore_client_arrays(ctx, *ctx.array.default_vao);
}

bool glthread_disable_if_enabled(gl_context& ctx) {
  if (!glthread_is_enabled(ctx)) return false;
  glthread_switch_to_direct_table(ctx);
  return true;
}

void glthread_follow_debug_output(gl_context& ctx) {
  glthread_state* gt = ctx.glthread.get();
  if (!gt) return;
  const bool synchronous = ctx.debug && ctx.debug->synchronous;
  // Only a thread that synchronous output stopped is started again: one off for another reason stays off.
  if (synchronous) {
    if (glthread_disable_if_enabled(ctx)) gt->debug_output_synchronous = true;
  } else if (gt->debug_output_synchronous && get_current_context() == &ctx) {
    gt->debug_output_synchronous = false;
    glthread_switch_to_marshal_table(ctx);
  }
}

void glthread_flush_batch(gl_context& ctx) {
  glthread_state& gt = *ctx.glthread;
  if (!gt.enabled) return;
  if (glthread_context_is_lost(ctx)) {
    // What the batch holds is never executed.
    glthread_discard_batch(gt);
    return glthread_switch_to_direct_table(ctx);
  }
  if (gt.used == 0) return;
  repin_worker(ctx, false);
  write_end_marker(gt);
  // Once the process has begun to exit, the queue takes no more work; what is recorded still executes, here, after
  // the batches that the queue dropped. The batch just refused is the newest of them.
  if (!gt.ring.submit(glthread_execute_batch)) gt.ring.replay_dropped(0, execute_here);
  gt.current_batch = &gt.ring.current();
}

void glthread_finish(gl_context& ctx) {
  glthread_state* gt = ctx.glthread.get();
  if (!gt || !gt->enabled || glthread_is_worker_thread(ctx)) return;
  bool synchronised = gt->ring.wait_for_last();
  gt->ring.replay_dropped(1, execute_here);
  repin_worker(ctx, false);
  if (gt->used != 0) {
    gt->ring.count_direct(gt->used);
    write_end_marker(*gt);
    execute_here(*gt->current_batch);
    synchronised = true;
  }
  if (synchronised) gt->ring.count_sync();
}

void glthread_finish_before(gl_context& ctx, const char*) { glthread_finish(ctx); }

void threaded_sync_flush(gl_context& ctx) {
  ctx.glthread->last_program_change_batch.store(int32_t(ctx.glthread->ring.next), std::memory_order_release);
  glthread_flush_batch(ctx);
}

void threaded_dlist_flush(gl_context& ctx) {
  ctx.glthread->last_dlist_change_batch.store(int32_t(ctx.glthread->ring.next), std::memory_order_release);
  glthread_flush_batch(ctx);
}

void glthread_wait_for_batch(gl_context& ctx, int last_change) {
  if (last_change == glthread_no_batch) return;
  glthread_state& gt = *ctx.glthread;
  if (uint32_t(last_change) == gt.ring.next) return glthread_finish(ctx);
  gt.ring.batches[last_change].done.wait();
  // A batch that the stopped queue dropped is executed here, with those before it.
  if (gt.ring.batches[last_change].used_slots) gt.ring.replay_dropped(1, execute_here);
}

void glthread_execute_batch(void* job, void*, int) {
  glthread_batch& batch = *static_cast<glthread_batch*>(job);
  gl_context& ctx = *batch.ctx;
  glthread_state& gt = *ctx.glthread;
  if (gt.lock_check_counter++ % lock_check_interval == 0) gt.hold_shared_locks = decide_shared_locks(ctx);
  _vorl_glapi_set_dispatch(ctx.dispatch.current);

  const bool locked = gt.hold_shared_locks;
  if (locked) {
    if (ctx.buffers.store_locks++ == 0) ctx.shared->buffer_store_mutex.lock();
    ctx.shared->buffer_objects.lock();
    ctx.buffers.table_locked = true;
    lock_group_textures(ctx);
    ++ctx.texture.textures_locked;
  }
  for (uint32_t position = 0; position < batch.used_slots;) {
    const glthread_slot* record = batch.slots + position;
    const auto id = reinterpret_cast<const glthread_cmd_header*>(record)->id;
    position += glthread_unmarshal_table[unsigned(id)](ctx, record);
  }
  if (locked) {
    --ctx.texture.textures_locked;
    unlock_group_textures(ctx);
    ctx.buffers.table_locked = false;
    ctx.shared->buffer_objects.unlock();
    if (--ctx.buffers.store_locks == 0) ctx.shared->buffer_store_mutex.unlock();
  }

  batch.used_slots = 0;
  const auto index = int32_t(gt.ring.index_of(batch));
  clear_if_executed(gt.last_program_change_batch, index);
  clear_if_executed(gt.last_dlist_change_batch, index);
  gt.ring.count_replayed();
}

}  // namespace brelind
