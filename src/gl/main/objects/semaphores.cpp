// Semaphores, which order the context's work with that of another API.

#include <unistd.h>

#include "gl/glapi/commands.h"
#include "gl/main/objects/external_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

using enum gl_extension;

// `create` writes the new fence to the slot that it is given. A failure keeps the old one.
template <class Create>
bool import_fence(gl_context& ctx, GLuint name, pipe_fd_type type, const char* caller, Create create) {
  // An unknown name returns false without recording a GL error, so callers learn from the result
  // alone that nothing was imported.
  gl_semaphore_object* semaphore = ctx.shared->semaphore_objects.lookup(name);
  if (!semaphore) return false;
  // The new fence lands in a local first and moves into the semaphore only once it is known to
  // exist. Writing straight into `semaphore->fence` would lose the old fence when creation fails.
  pipe_fence fence(ctx.screen);
  create(fence.receive());
  if (!fence) return gl_refuse(ctx, GL_OUT_OF_MEMORY, "%s", caller);
  semaphore->fence = std::move(fence);
  semaphore->type = type;
  return true;
}

// Serves both the handle and the name entry points; each passes null for the one it does not have,
// and the driver gets both.
void import_win32_fence(GLuint semaphore, GLenum handle_type, void* handle, const void* name, const char* caller) {
  gl_context& ctx = current_context();
  pipe_screen* screen = ctx.screen;
  // A D3D12 fence needs the driver's hook for setting timeline values. Without it `timeline` is
  // false, the handle type is not the opaque one either, and `validate_handle_type` is told false,
  // so nothing is imported. A semaphore that this function marks as a timeline therefore has the
  // hook behind it.
  const bool timeline = handle_type == GL_HANDLE_TYPE_D3D12_FENCE_EXT && screen->set_fence_timeline_value;
  const pipe_fd_type type = timeline ? PIPE_FD_TYPE_TIMELINE_SEMAPHORE : PIPE_FD_TYPE_SYNCOBJ;
  if (validate_extension(ctx, EXT_semaphore_win32, caller) &&
      validate_handle_type(ctx, timeline || handle_type == GL_HANDLE_TYPE_OPAQUE_WIN32_EXT, handle_type, caller))
    import_fence(ctx, semaphore, type, caller,
                 [&](fence_handle** fence) { screen->create_fence_win32(screen, fence, handle, name, type); });
}

// Finds the semaphore for the two timeline value calls. Null means that the caller must do
// nothing: the extension, `pname` or kind of semaphore was refused, or the name is unknown.
gl_semaphore_object* timeline_semaphore(gl_context& ctx, GLuint name, GLenum pname, const char* caller) {
  if (!validate_extension(ctx, EXT_semaphore, caller)) return nullptr;
  if (pname != GL_D3D12_FENCE_VALUE_EXT) return gl_refuse(ctx, GL_INVALID_ENUM, "%s(pname=0x%x)", caller, pname);
  gl_semaphore_object* semaphore = ctx.shared->semaphore_objects.lookup(name);
  // This returns early for an unknown name too, passing on the null without an error. Only a
  // semaphore that exists but has no timeline goes on to the refusal below.
  if (!semaphore || semaphore->type == PIPE_FD_TYPE_TIMELINE_SEMAPHORE) return semaphore;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(Not a D3D12 fence)", caller);
}

// Null if there is nothing to do. Otherwise all earlier drawing has reached the driver.
gl_semaphore_object* begin_hand_over(gl_context& ctx, GLuint name, const char* caller) {
  if (!validate_extension(ctx, EXT_semaphore, caller) || !check_outside_begin_end(ctx)) return nullptr;
  // Vertices and bitmaps still held back must go to the driver before the caller queues a wait or
  // a signal, or they would land on the wrong side of it. This happens before the lookup, so even
  // an unknown name causes the flush.
  flush_vertices(ctx);
  flush_bitmap_cache(ctx);
  return ctx.shared->semaphore_objects.lookup(name);
}

// Names without an object, and objects that have no driver storage yet, are skipped without an
// error. The local reference keeps each object alive while its resource is flushed.
void flush_resources(gl_context& ctx, std::span<const GLuint> buffers, std::span<const GLuint> textures) {
  for (GLuint name : buffers)
    if (const ref<gl_buffer_object> buffer = lookup_buffer_object(ctx, name); buffer && buffer->resource)
      ctx.pipe->flush_resource(ctx.pipe, buffer->resource.get());
  for (GLuint name : textures)
    if (const ref<gl_texture_object> texture = lookup_texture(ctx, name); texture && texture->driver_resource)
      ctx.pipe->flush_resource(ctx.pipe, texture->driver_resource.get());
}

}  // namespace

void glGenSemaphoresEXT(GLsizei n, GLuint* names) {
  gl_context& ctx = current_context();
  generate_external_objects(ctx, EXT_semaphore, ctx.shared->semaphore_objects, n, names, __func__);
}

void glDeleteSemaphoresEXT(GLsizei n, const GLuint* names) {
  gl_context& ctx = current_context();
  delete_external_objects(ctx, EXT_semaphore, ctx.shared->semaphore_objects, n, names, __func__);
}

GLboolean glIsSemaphoreEXT(GLuint name) {
  gl_context& ctx = current_context();
  return validate_extension(ctx, EXT_semaphore, __func__) && ctx.shared->semaphore_objects.lookup(name);
}

void glSemaphoreParameterui64vEXT(GLuint name, GLenum pname, const GLuint64* params) {
  gl_context& ctx = current_context();
  if (gl_semaphore_object* semaphore = timeline_semaphore(ctx, name, pname, __func__)) {
    // The value is kept here as well as sent to the driver, so that the query below can answer
    // without asking the driver. The hook is called unchecked because the timeline type is only
    // given on import when the hook exists.
    semaphore->timeline_value = params[0];
    ctx.screen->set_fence_timeline_value(ctx.screen, semaphore->fence.get(), params[0]);
  }
}

void glGetSemaphoreParameterui64vEXT(GLuint name, GLenum pname, GLuint64* params) {
  // Reports the value last stored on the semaphore, not how far the driver's fence has got.
  // `params` stays untouched if the lookup fails.
  if (const gl_semaphore_object* semaphore = timeline_semaphore(current_context(), name, pname, __func__))
    params[0] = semaphore->timeline_value;
}

// The descriptor only becomes ours if the import succeeds.
void glImportSemaphoreFdEXT(GLuint semaphore, GLenum type, GLint fd) {
  gl_context& ctx = current_context();
  const auto create = [&](fence_handle** fence) {
    ctx.pipe->create_fence_fd(ctx.pipe, fence, fd, PIPE_FD_TYPE_SYNCOBJ);
  };
  // The tests run left to right and `close` is reached only if all of them pass. With an unknown
  // semaphore name, for example, `import_fence` returns false and the descriptor stays open with
  // the application.
  if (validate_extension(ctx, EXT_semaphore_fd, __func__) &&
      validate_handle_type(ctx, type == GL_HANDLE_TYPE_OPAQUE_FD_EXT, type, __func__) &&
      import_fence(ctx, semaphore, PIPE_FD_TYPE_SYNCOBJ, __func__, create))
    close(fd);
}

void glImportSemaphoreWin32HandleEXT(GLuint semaphore, GLenum type, void* handle) {
  import_win32_fence(semaphore, type, handle, nullptr, __func__);
}

void glImportSemaphoreWin32NameEXT(GLuint semaphore, GLenum type, const void* name) {
  import_win32_fence(semaphore, type, nullptr, name, __func__);
}

void glWaitSemaphoreEXT(GLuint name, GLuint buffer_count, const GLuint* buffers, GLuint texture_count,
                        const GLuint* textures, const GLenum*) {
  gl_context& ctx = current_context();
  const gl_semaphore_object* semaphore = begin_hand_over(ctx, name, __func__);
  if (!semaphore) return;
  // A semaphore that has a name but no imported fence has nothing to wait for, yet the resources
  // below are still flushed. The wait is queued first, so that it stands before the work on the
  // shared resources.
  if (semaphore->fence) ctx.pipe->fence_server_sync(ctx.pipe, semaphore->fence.get());
  flush_resources(ctx, array_argument(buffers, buffer_count), array_argument(textures, texture_count));
}

void glSignalSemaphoreEXT(GLuint name, GLuint buffer_count, const GLuint* buffers, GLuint texture_count,
                          const GLuint* textures, const GLenum*) {
  gl_context& ctx = current_context();
  const gl_semaphore_object* semaphore = begin_hand_over(ctx, name, __func__);
  if (!semaphore) return;
  // The reverse of the order in `glWaitSemaphoreEXT`: the resources are flushed before the signal
  // is queued, so that whoever waits for the signal finds that work ahead of it.
  flush_resources(ctx, array_argument(buffers, buffer_count), array_argument(textures, texture_count));
  if (semaphore->fence) ctx.pipe->fence_server_signal(ctx.pipe, semaphore->fence.get());
}

}  // namespace brelind
