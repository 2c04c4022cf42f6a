#include "gl/glthread/upload.h"

#include <cstring>

#include "gl/glthread/lifecycle.h"
#include "gl/glthread/state.h"
#include "gl/main/buffers/storage.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

constexpr GLbitfield upload_storage_flags = GL_CLIENT_STORAGE_BIT | GL_MAP_WRITE_BIT;
constexpr GLbitfield upload_map_access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | MAP_THREAD_SAFE_BIT;

// A buffer of the GL thread's own, mapped for good. It belongs to no context, so that both threads may count its
// references; the worker destroys it when the last draw that reads it is done.
// Unless the screen maps buffers safely beside the worker's use of the driver context, the worker must be idle while
// one is made, mapped or destroyed here.
void make_driver_calls_safe(gl_context& ctx) {
  if (!ctx.consts.map_unsynchronized_thread_safe) glthread_finish(ctx);
}

// Null where there is no memory for it, the driver's included.
ref<gl_buffer_object> new_upload_buffer(gl_context& ctx, uint64_t size, uint8_t*& pointer) try {
  make_driver_calls_safe(ctx);
  ref<gl_buffer_object> buffer = make_ref<gl_buffer_object>(0, nullptr);
  buffer->immutable = true;
  if (buffer_data_store(ctx, GL_ARRAY_BUFFER, GLsizeiptr(size), nullptr, GL_WRITE_ONLY, upload_storage_flags,
                        *buffer) &&
      buffer->resource) {
    pointer = static_cast<uint8_t*>(
        map_buffer_range_driver(ctx, 0, GLsizeiptr(size), upload_map_access, *buffer, MAP_GL_THREAD));
    if (pointer) return buffer;
  }
  return nullptr;
} catch (const std::bad_alloc&) {
  return nullptr;
}

}  // namespace

void glthread_release_upload_buffer(gl_context& ctx) {
  glthread_state& gt = *ctx.glthread;
  if (!gt.upload_buffer) return;
  // Nothing is written into it any more, so the mapping ends here, through this context: the last reference may go
  // on the worker, or when the context is destroyed while it is not current. Recorded draws read the resource.
  // Only this thread's own mapping: the worker may be mapping the buffer for itself at this moment, to find the
  // bounds of indices uploaded into it, and its mapping is its own to end.
  unmap_buffer_driver(ctx, *gt.upload_buffer, MAP_GL_THREAD);
  (void)gt.upload_buffer.take();
  gt.upload_ptr = nullptr;
}

glthread_upload_result glthread_upload(gl_context& ctx, const void* data, uint64_t size, uint32_t start_offset) {
  if (size > glthread_max_upload_size) return {};
  glthread_state& gt = *ctx.glthread;
  const uint32_t alignment = size <= 4 ? 4 : 8;
  uint64_t offset = ((uint64_t{gt.upload_offset} + alignment - 1) & ~uint64_t{alignment - 1}) + start_offset;

  if (!gt.upload_buffer || offset + size > glthread_upload_buffer_size) {
    if (uint64_t{start_offset} + size > glthread_upload_buffer_size) {
      glthread_upload_result own;
      own.buffer = new_upload_buffer(ctx, uint64_t{start_offset} + size, own.pointer);
      if (!own.buffer) return {};
      own.offset = start_offset;
      own.pointer += start_offset;
      if (data) std::memcpy(own.pointer, data, size);
      return own;
    }
    make_driver_calls_safe(ctx);
    glthread_release_upload_buffer(ctx);
    uint8_t* pointer = nullptr;
    ref<gl_buffer_object> buffer = new_upload_buffer(ctx, glthread_upload_buffer_size, pointer);
    if (!buffer) return {};
    // Every upload takes at least a byte, so the buffer cannot hand out more references than it has bytes.
    gt.upload_buffer = {std::move(buffer), int32_t(glthread_upload_buffer_size)};
    gt.upload_ptr = pointer;
    gt.upload_offset = 0;
    offset = start_offset;
  }

  glthread_upload_result result{gt.upload_buffer.new_reference(), uint32_t(offset), gt.upload_ptr + offset};
  if (data) std::memcpy(result.pointer, data, size);
  gt.upload_offset = uint32_t(offset + size);
  return result;
}

}  // namespace brelind
