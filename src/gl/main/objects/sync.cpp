#include "gl/main/objects/sync.h"

#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/context/context.h"
#include "gl/main/context/shared_state.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

void destroy_sync_object(gl_context& ctx, gl_sync_object* sync) {
  ctx.screen->fence_reference(ctx.screen, &sync->fence, nullptr);
  delete sync;
}

// A reference to the object's fence, so that it can be waited for without the lock.
class held_fence {
 public:
  held_fence(pipe_screen* screen, gl_sync_object& sync) : screen_(screen) {
    const std::lock_guard lock(sync.mutex);
    if (sync.fence) screen->fence_reference(screen, &fence_, sync.fence);
  }
  held_fence(const held_fence&) = delete;
  ~held_fence() {
    if (fence_) screen_->fence_reference(screen_, &fence_, nullptr);
  }

  fence_handle* get() const { return fence_; }

 private:
  pipe_screen* screen_;
  fence_handle* fence_ = nullptr;
};

bool signals_within(gl_context& ctx, gl_sync_object& sync, GLuint64 timeout) {
  const held_fence fence(ctx.screen, sync);
  if (!fence.get()) return true;
  if (!ctx.screen->fence_finish(ctx.screen, ctx.pipe, fence.get(), timeout)) return false;
  const std::lock_guard lock(sync.mutex);
  ctx.screen->fence_reference(ctx.screen, &sync.fence, nullptr);
  return true;
}

bool validate_handle(gl_context& ctx, const held_sync_object& sync, const char* caller) {
  if (!sync) gl_record_error(ctx, GL_INVALID_VALUE, "%s (not a valid sync object)", caller);
  return bool(sync);
}

std::optional<GLint> sync_parameter(gl_context& ctx, gl_sync_object& sync, GLenum pname) {
  switch (pname) {
    case GL_OBJECT_TYPE: return GL_SYNC_FENCE;
    case GL_SYNC_CONDITION: return GL_SYNC_GPU_COMMANDS_COMPLETE;
    case GL_SYNC_FLAGS: return 0;
    case GL_SYNC_STATUS: return signals_within(ctx, sync, 0) ? GL_SIGNALED : GL_UNSIGNALED;
    default: return std::nullopt;
  }
}

}  // namespace

held_sync_object::held_sync_object(gl_context& ctx, const void* handle) : ctx_(ctx) {
  auto* sync = static_cast<gl_sync_object*>(const_cast<void*>(handle));
  const std::lock_guard lock(ctx.shared->mutex);
  if (!ctx.shared->sync_objects.contains(sync) || sync->delete_pending) return;
  ++sync->ref_count;
  object_ = sync;
}

held_sync_object::~held_sync_object() {
  if (!object_) return;
  {
    const std::lock_guard lock(ctx_.shared->mutex);
    if (--object_->ref_count) return;
    ctx_.shared->sync_objects.erase(object_);
  }
  destroy_sync_object(ctx_, object_);
}

void free_shared_syncs(gl_context& ctx) {
  for (gl_sync_object* sync : std::exchange(ctx.shared->sync_objects, {})) destroy_sync_object(ctx, sync);
}

template <validation V>
GLsync glFenceSync(GLenum condition, GLbitfield flags) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!check_outside_begin_end(ctx)) return nullptr;
    if (condition != GL_SYNC_GPU_COMMANDS_COMPLETE)
      return gl_refuse(ctx, GL_INVALID_ENUM, "glFenceSync(condition=0x%x)", condition);
    if (flags) return gl_refuse(ctx, GL_INVALID_VALUE, "glFenceSync(flags=0x%x)", flags);
  }
  flush_vertices(ctx);
  flush_bitmap_cache(ctx);
  auto sync = std::make_unique<gl_sync_object>();
  // Only its own context can set a deferred fence going.
  ctx.pipe->flush(ctx.pipe, &sync->fence, ctx.shared->contexts.count() == 1 ? PIPE_FLUSH_DEFERRED : 0);
  const std::lock_guard lock(ctx.shared->mutex);
  ctx.shared->sync_objects.insert(sync.get());
  return reinterpret_cast<GLsync>(sync.release());
}

GLboolean glIsSync(GLsync handle) {
  gl_context& ctx = current_context();
  return check_outside_begin_end(ctx) && held_sync_object(ctx, handle);
}

template <validation V>
void glDeleteSync(GLsync handle) {
  gl_context& ctx = current_context();
  if (!handle) return;
  const held_sync_object sync(ctx, handle);
  if (!validate_handle(ctx, sync, __func__)) return;
  const std::lock_guard lock(ctx.shared->mutex);
  if (!std::exchange(sync->delete_pending, true)) --sync->ref_count;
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
  if (!validate_handle(ctx, sync, __func__) || !ctx.pipe->fence_server_sync) return;
  if (const held_fence fence(ctx.screen, *sync); fence.get()) ctx.pipe->fence_server_sync(ctx.pipe, fence.get());
}

void glGetSynciv(GLsync handle, GLenum pname, GLsizei count, GLsizei* length, GLint* values) {
  gl_context& ctx = current_context();
  const held_sync_object sync(ctx, handle);
  if (!validate_handle(ctx, sync, __func__)) return;
  const std::optional<GLint> value = sync_parameter(ctx, *sync, pname);
  if (!value || count < 0)
    return gl_record_error(ctx, value ? GL_INVALID_VALUE : GL_INVALID_ENUM, "glGetSynciv(pname=0x%x)\n", pname);
  if (count && values) *values = *value;
  if (length) *length = 1;
}

}  // namespace brelind
