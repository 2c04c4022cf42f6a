// Flushing and finishing, and what the application learns of a device reset and of work that the driver left out.
#include "gl/records/context/context.h"
#include "gl/records/context/errors.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/context_lost.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/window_framebuffer.h"
#include "pipe/interface/fence.h"

namespace brelind {
namespace {

// The driver may call this from a thread of its own, where the context's dispatch is not current: only the status is
// kept, and the context's own thread turns it into a lost one.
void note_device_reset(void* context, pipe_reset_status status) {
  // A later status overwrites an earlier one that has not been read yet.
  static_cast<st_context*>(context)->reset_status = status;
}

}  // namespace

// `reset_status` can stay set over many flushes, so the `lost` flag keeps the dispatch from being
// replaced again on each of them.
void st_notice_device_reset(gl_context& ctx) {
  if (!ctx.dispatch.lost.load(std::memory_order_relaxed)) set_context_lost_dispatch(ctx);
}

void st_flush_with_fence(st_context& st, fence_handle** fence, uint32_t flags) {
  // Relaxed order is enough: the callback hands over nothing but the status itself.
  if (st.reset_status.load(std::memory_order_relaxed) != PIPE_NO_RESET) [[unlikely]]
    st_notice_device_reset(*st.ctx);
  // This and the pending bitmaps come before the pipe's flush, so that whatever they submit goes
  // out with it.
  st_free_zombie_objects(st);
  if (st.bitmaps_pending) flush_bitmap_cache(*st.ctx);
  st.pipe->flush(st.pipe, fence, flags);
}

void st_flush(gl_context& ctx, bool asynchronous) {
  st_flush_with_fence(*ctx.st, nullptr, asynchronous ? PIPE_FLUSH_ASYNC : 0);
  installed_window_system_hooks.flush_frontbuffer(*ctx.st);
}

void st_finish(gl_context& ctx) {
  pipe_fence fence(ctx.screen);
  // The flush itself may be asynchronous, because the wait is on the fence that it fills in.
  st_flush_with_fence(*ctx.st, fence.receive(), PIPE_FLUSH_ASYNC | PIPE_FLUSH_HINT_FINISH);
  fence.finish();
  installed_window_system_hooks.flush_frontbuffer(*ctx.st);
  installed_window_system_hooks.flush_swapbuffers();
}

void st_context_flush(st_context& st, uint32_t flags, fence_handle** fence, function_ref<void()> before_flush) {
  // Queued vertices go first, then the bitmaps, so that `before_flush` runs after the drawing that
  // the application has already issued.
  flush_vertices(*st.ctx);
  if (st.bitmaps_pending) flush_bitmap_cache(*st.ctx);
  before_flush();

  pipe_fence waited(st.screen);
  // The wait takes the place of the caller's fence, which this call then leaves unwritten.
  if (flags & ST_FLUSH_WAIT) fence = waited.receive();
  st_flush_with_fence(st, fence,
                      (flags & ST_FLUSH_END_OF_FRAME ? PIPE_FLUSH_END_OF_FRAME : 0) |
                          (flags & ST_FLUSH_FENCE_FD ? PIPE_FLUSH_FENCE_FD : 0));
  waited.finish();
  if (flags & ST_FLUSH_FRONT) installed_window_system_hooks.flush_frontbuffer(st);
}

void st_note_work_left_out(gl_context& ctx) {
  // The hook is optional, so a driver without it reports nothing here.
  if (ctx.pipe->take_out_of_memory && ctx.pipe->take_out_of_memory(ctx.pipe)) [[unlikely]]
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "out of memory in the driver: a draw or a dispatch was left out");
}

void st_install_device_reset_callback(st_context& st) {
  const pipe_device_reset_callback callback{note_device_reset, &st};
  if (st.pipe->set_device_reset_callback) st.pipe->set_device_reset_callback(st.pipe, &callback);
}

GLenum st_get_graphics_reset_status(gl_context& ctx) {
  if (!ctx.screen->caps.device_reset_status_query) return GL_NO_ERROR;
  // The exchange takes the stored status away, so a reset noted by the callback is reported once.
  // The driver is asked only if nothing was stored.
  pipe_reset_status status = ctx.st->reset_status.exchange(PIPE_NO_RESET);
  if (status == PIPE_NO_RESET && (status = ctx.pipe->get_device_reset_status(ctx.pipe)) != PIPE_NO_RESET) {
    // An answer from the driver is stored as well, so the next flush or query still finds it.
    note_device_reset(ctx.st, status);
    st_notice_device_reset(ctx);
  }

  switch (status) {
    case PIPE_GUILTY_CONTEXT_RESET: return GL_GUILTY_CONTEXT_RESET;
    case PIPE_INNOCENT_CONTEXT_RESET: return GL_INNOCENT_CONTEXT_RESET;
    case PIPE_UNKNOWN_CONTEXT_RESET: return GL_UNKNOWN_CONTEXT_RESET;
    default: return GL_NO_ERROR;
  }
}

}  // namespace brelind
