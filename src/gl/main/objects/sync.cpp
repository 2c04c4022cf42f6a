/*
 * Puts fences into the command stream, hands them out as handles, and lets the CPU or the GPU wait
 * for them. `fence_sync` stores each new object in the share group's table, and the other calls
 * turn a handle into a `held_sync_object` before they touch the object. Two locks are in play: the
 * group's mutex guards the table, and each object's own mutex guards its fence. A wait copies the
 * fence reference out under the object's lock and then waits without it, so that a long wait does
 * not block other threads.
 */
#include "gl/main/objects/sync.h"

#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/context/share_group.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// A reference to the object's fence, so that it can be waited for without the lock.
pipe_fence fence_of(gl_sync_object& sync) {
  const std::lock_guard lock(sync.mutex);
  return sync.fence;
}

// Waits up to `timeout` and drops the fence once it has signalled, so that a null fence stands for
// the signalled state from then on. A timeout of 0 only polls.
bool signals_within(gl_context& ctx, gl_sync_object& sync, GLuint64 timeout) {
  const pipe_fence fence = fence_of(sync);
  if (!fence.finish(timeout, ctx.pipe)) return false;
  // The lock is taken again just for the reset. Two threads may both get here, but the fence is
  // not replaced after creation, so the second reset cannot drop a newer one.
  const std::lock_guard lock(sync.mutex);
  sync.fence.reset();
  return true;
}

bool validate_handle(gl_context& ctx, const held_sync_object& sync, const char* caller) {
  if (!sync) gl_record_error(ctx, GL_INVALID_VALUE, "%s (not a valid sync object)", caller);
  return bool(sync);
}

// An empty result means an unknown `pname`, which the caller turns into an error.
std::optional<GLint> sync_parameter(gl_context& ctx, gl_sync_object& sync, GLenum pname) {
  switch (pname) {
    case GL_OBJECT_TYPE: return GL_SYNC_FENCE;
    case GL_SYNC_CONDITION: return GL_SYNC_GPU_COMMANDS_COMPLETE;
    case GL_SYNC_FLAGS: return 0;
    // Asking for the status is a poll with side effects: if the fence has signalled, it is
    // released here.
    case GL_SYNC_STATUS: return signals_within(ctx, sync, 0) ? GL_SIGNALED : GL_UNSIGNALED;
    default: return std::nullopt;
  }
}

}  // namespace

held_sync_object::held_sync_object(gl_context& ctx, const void* handle) {
  // The cast pointer serves as a search key and is not dereferenced, since the application may
  // pass any value. The reference is copied while the group's mutex is held, so another thread's
  // delete cannot free the object between the lookup and the copy.
  auto* sync = static_cast<gl_sync_object*>(const_cast<void*>(handle));
  const std::lock_guard lock(ctx.shared->mutex);
  if (const auto found = ctx.shared->sync_objects.find(sync); found != ctx.shared->sync_objects.end())
    object_ = found->second;
}

// No context of the group is left, and the objects left are those whose handles were never deleted.
void free_shared_syncs(gl_context& ctx) { ctx.shared->sync_objects.clear(); }

template <validation V>
GLsync glFenceSync(GLenum condition, GLbitfield flags) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!check_outside_begin_end(ctx)) return nullptr;
    if (condition != GL_SYNC_GPU_COMMANDS_COMPLETE)
      return gl_refuse(ctx, GL_INVALID_ENUM, "glFenceSync(condition=0x%x)", condition);
    if (flags) return gl_refuse(ctx, GL_INVALID_VALUE, "glFenceSync(flags=0x%x)", flags);
  }
  return fence_sync(ctx);
}

GLsync fence_sync(gl_context& ctx) {
  // Work still held back must be submitted first, or the fence could signal before that work is
  // done.
  flush_vertices(ctx);
  flush_bitmap_cache(ctx);
  ref<gl_sync_object> sync = make_ref<gl_sync_object>(ctx.screen);
  // Only its own context can set a deferred fence going.
  ctx.pipe->flush(ctx.pipe, sync->fence.receive(), ctx.shared->contexts.count() == 1 ? PIPE_FLUSH_DEFERRED : 0);
  // The raw pointer is taken before the reference moves into the table, because the move empties
  // `sync`. The group's mutex is locked only after the driver flush, which keeps other contexts
  // from waiting on it.
  gl_sync_object* const handle = sync.get();
  const std::lock_guard lock(ctx.shared->mutex);
  ctx.shared->sync_objects.emplace(handle, std::move(sync));
  return reinterpret_cast<GLsync>(handle);
}

GLboolean glIsSync(GLsync handle) {
  gl_context& ctx = current_context();
  return check_outside_begin_end(ctx) && held_sync_object(ctx, handle);
}

template <validation V>
void glDeleteSync(GLsync handle) {
  gl_context& ctx = current_context();
  // A null handle is ignored without an error, unlike any other handle that is not in the table.
  if (!handle) return;
  const held_sync_object sync(ctx, handle);
  if (!validate_handle(ctx, sync, __func__)) return;
  // The handle's reference goes; `sync` holds another until the end of the call, so the object goes after the unlock.
  const std::lock_guard lock(ctx.shared->mutex);
  // If two threads delete the same handle at once, both may pass the lookup, and the later erase
  // finds nothing. The reference in `sync` keeps the address from being reused by a new object in
  // the meantime.
  ctx.shared->sync_objects.erase(&*sync);
}

template <validation V>
GLenum glClientWaitSync(GLsync handle, GLbitfield flags, GLuint64 timeout) {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return GL_WAIT_FAILED;
  if (V == validation::on && flags & ~GL_SYNC_FLUSH_COMMANDS_BIT) {
    gl_record_error(ctx, GL_INVALID_VALUE, "glClientWaitSync(flags=0x%x)", flags);
    return GL_WAIT_FAILED;
  }
  const held_sync_object sync(ctx, handle);
  if (!validate_handle(ctx, sync, __func__)) return GL_WAIT_FAILED;
  // The poll comes first to tell a fence that had already signalled from one that signals during
  // the wait. With a timeout of 0 the second call is skipped and the answer is GL_TIMEOUT_EXPIRED.
  if (signals_within(ctx, *sync, 0)) return GL_ALREADY_SIGNALED;
  return timeout && signals_within(ctx, *sync, timeout) ? GL_CONDITION_SATISFIED : GL_TIMEOUT_EXPIRED;
}

template <validation V>
void glWaitSync(GLsync handle, GLbitfield flags, GLuint64 timeout) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (flags) return gl_record_error(ctx, GL_INVALID_VALUE, "glWaitSync(flags=0x%x)", flags);
    if (timeout != GL_TIMEOUT_IGNORED)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glWaitSync(timeout=0x%lx)", timeout);
  }
  const held_sync_object sync(ctx, handle);
  // A driver without server-side waits makes this call do nothing once the handle has been
  // checked.
  if (!validate_handle(ctx, sync, __func__) || !ctx.pipe->fence_server_sync) return;
  // A null fence has already signalled, so there is nothing to queue.
  if (const pipe_fence fence = fence_of(*sync)) ctx.pipe->fence_server_sync(ctx.pipe, fence.get());
}

void glGetSynciv(GLsync handle, GLenum pname, GLsizei count, GLsizei* length, GLint* values) {
  gl_context& ctx = current_context();
  const held_sync_object sync(ctx, handle);
  if (!validate_handle(ctx, sync, __func__)) return;
  // The value is worked out before `count` is checked, so a status query with a negative `count`
  // still polls the fence.
  const std::optional<GLint> value = sync_parameter(ctx, *sync, pname);
  if (!value) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetSynciv(pname=0x%x)\n", pname);
  // The length is the value's size, which a refused buffer size does not change.
  if (length) *length = 1;
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetSynciv(pname=0x%x)\n", pname);
  // There is one value at most, so any positive `count` is enough. With a `count` of 0 or null
  // `values`, only the length is reported.
  if (count && values) *values = *value;
}

}  // namespace brelind
