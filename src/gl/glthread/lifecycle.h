// Starting and stopping a context's GL thread, switching the application's thread between the marshal table and the
// direct one, handing batches to the worker and waiting for it.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct glthread_batch;

// Starts the GL thread unless the screen lacks what its uploads need or the worker cannot be had; then the context
// simply works directly.
void glthread_init(gl_context& ctx);
// Finishes all work, joins the worker and frees the state. Nothing happens for a context without a GL thread.
void glthread_destroy(gl_context& ctx);

// Whether the application's calls are being recorded.
bool glthread_is_enabled(const gl_context& ctx);

void glthread_switch_to_marshal_table(gl_context& ctx);
// Finishes all work first.
void glthread_switch_to_direct_table(gl_context& ctx);
// True when the thread was on and is now off.
bool glthread_disable_if_enabled(gl_context& ctx);
// Switches the thread off while debug output is synchronous, since its messages must reach the application on the
// application's own thread, and on again once it no longer is and the context is current on the calling thread.
// The worker must be idle.
void glthread_follow_debug_output(gl_context& ctx);

// Hands the batch being filled to the worker, which may block while the queue is full.
void glthread_flush_batch(gl_context& ctx);
// Returns once everything recorded so far has been executed. Called on the worker, it returns at once.
void glthread_finish(gl_context& ctx);
// For a call that cannot be recorded: after it, the caller calls the executing entry point itself.
void glthread_finish_before(gl_context& ctx, const char* function);
// Flushes, and remembers the batch as the newest that changed a program (for the queries that depend on one).
void threaded_sync_flush(gl_context& ctx);
// The same, for display lists.
void threaded_dlist_flush(gl_context& ctx);
// Waits until the batch that `last_change` names has been executed, or nothing when it is -1.
void glthread_wait_for_batch(gl_context& ctx, int last_change);

// Replays a submitted batch; the worker's job, and glthread_finish's for the batch being filled.
void glthread_execute_batch(void* batch, void* global_data, int thread_index);

// The calling thread is the context's worker.
bool glthread_is_worker_thread(const gl_context& ctx);

// Brings the tracked copies up to date with the executing side; the worker must be idle. False where there was no
// memory for a copy, which leaves the GL thread off.
bool glthread_reload_tracked_state(gl_context& ctx);

}  // namespace brelind
