// The GL thread as the window-system frontend sees it: started with a context, waited for before the frontend works
// on the context itself (binding, flushing, presenting, sharing images), and stopped before the context goes.
#pragma once

namespace brelind {

struct queue_monitor;
struct st_context;

void st_glthread_start(st_context& st);
// The thread's counters, which live as long as the thread; null without one.
queue_monitor* st_glthread_monitor(st_context& st);
// Returns once everything recorded for the context has been executed; nothing happens without a GL thread. A thread
// that synchronous debug output switched off starts again here once the output is no longer synchronous.
void st_glthread_finish(st_context& st);
// With a GL thread, records the discarding of the draw framebuffer's depth and stencil, which the worker then does in
// the order of the commands; true then, false without a thread.
bool st_glthread_invalidate_ancillary(st_context& st);
void st_glthread_destroy(st_context& st);

}  // namespace brelind
