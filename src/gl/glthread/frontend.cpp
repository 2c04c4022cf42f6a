#include "gl/glthread/frontend.h"

#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/lifecycle.h"
#include "gl/glthread/state.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"

namespace brelind {

void st_glthread_start(st_context& st) { glthread_init(*st.ctx); }
queue_monitor* st_glthread_monitor(st_context& st) {
  glthread_state* thread = st.ctx->glthread.get();
  return thread ? &thread->ring.stats : nullptr;
}
void st_glthread_finish(st_context& st) {
  glthread_finish(*st.ctx);
  // The frontend waits at every swap and flush: where a thread that synchronous debug output stopped starts again.
  glthread_follow_debug_output(*st.ctx);
}
bool st_glthread_invalidate_ancillary(st_context& st) {
  gl_context& ctx = *st.ctx;
  if (!glthread_is_enabled(ctx)) return false;
  ctx.dispatch.marshal_exec->InternalInvalidateFramebufferAncillaryVORL();  // records on the current context
  return true;
}

void st_glthread_destroy(st_context& st) { glthread_destroy(*st.ctx); }

}  // namespace brelind
