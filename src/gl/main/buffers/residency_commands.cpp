// The commands that tell the driver which of a buffer's memory is needed: invalidation and page commitment.

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_call.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// These commands take a bad name for a bad value.
buffer_call existing_buffer(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  // The reference moves into the returned call, which keeps the buffer object alive while the
  // command runs.
  if (ref<gl_buffer_object> buffer = lookup_buffer_object(ctx, name)) return {ctx, std::move(buffer), caller};
  // The refusal becomes a null buffer, so callers must test call.buffer before using it.
  return {ctx, gl_refuse(ctx, GL_INVALID_VALUE, "%s(name = %u) invalid object", caller, name), caller};
}

// Invalidation is a hint: the range is checked in full, but the driver is called only for a whole
// resource. In a buffer of 1024 bytes, offset 0 with length 512 passes the checks and then does
// nothing, which is allowed since invalidated contents are merely undefined.
template <validation V>
void invalidate_range(const buffer_call& call, GLintptr offset, GLsizeiptr length) {
  const auto& [ctx, buffer, caller, target] = call;
  if (!buffer) return;
  const buffer_store_lock lock(ctx);
  if constexpr (V == validation::on) {
    if (!range_fits(offset, length, buffer->size))
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(invalid offset or length)", caller);
    // A mapping that does not count as exclusive raises no error, but the is_mapped test below
    // still keeps the driver from dropping the memory.
    if (buffer->is_range_mapped_exclusively(offset, length))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(intersection with mapped range)", caller);
  }
  // The driver can only forget a whole resource.
  if (length == buffer->size && buffer->resource && !buffer->is_mapped() &&
      !(buffer->usage_history & USAGE_SHARED_EXTERNALLY) && ctx.screen->caps.invalidate_buffer)
    ctx.pipe->invalidate_resource(ctx.pipe, buffer->resource.get());
}

// Takes no validation parameter, so these checks run on each call.
void commit_pages(const buffer_call& call, GLintptr offset, GLsizeiptr size, bool commit) {
  const auto& [ctx, buffer, caller, target] = call;
  if (!buffer) return;
  if (!(buffer->storage_flags & GL_SPARSE_STORAGE_BIT_ARB))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(not a sparse buffer object)", caller);
  if (!range_fits(offset, size, buffer->size))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(out of bounds)", caller);
  // Commitment works in whole pages, except that the last one may be partial. With 65536-byte
  // pages and a buffer of 100000 bytes, offset 65536 with size 34464 is accepted because it ends
  // at the buffer's end; the same size at offset 0 is refused.
  const unsigned page = ctx.consts.sparse_buffer_page_size;
  if (offset % page) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(offset not aligned to page size)", caller);
  if (size % page && offset + size != buffer->size)
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(size not aligned to page size)", caller);
  // Placed after the checks, so an empty range with a bad offset still reports its error, while a
  // valid one never reaches the driver.
  if (size == 0) return;
  // Marked ahead of the driver call, so the change is noted even if the commit then fails.
  buffer->mark_contents_changed();
  if (!ctx.pipe->resource_commit(ctx.pipe, buffer->resource.get(), 0, box_1d(offset, size), commit))
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "glBufferPageCommitmentARB(out of memory)");
}

}  // namespace

template <validation V>
void glInvalidateBufferSubData(GLuint buffer, GLintptr offset, GLsizeiptr length) {
  invalidate_range<V>(existing_buffer(buffer, "glInvalidateBufferSubData"), offset, length);
}

// The call is kept in a variable because the size must come from the buffer, and only after the
// null test. Passing the full size meets the whole-resource condition of invalidate_range.
template <validation V>
void glInvalidateBufferData(GLuint buffer) {
  const buffer_call call = existing_buffer(buffer, "glInvalidateBufferData");
  if (call.buffer) invalidate_range<V>(call, 0, call.buffer->size);
}

// Names GL_INVALID_ENUM explicitly, an argument that the other lookups by target leave at its
// default.
void glBufferPageCommitmentARB(GLenum target, GLintptr offset, GLsizeiptr size, GLboolean commit) {
  commit_pages(bound_buffer(target, "glBufferPageCommitmentARB", GL_INVALID_ENUM), offset, size, commit);
}
void glNamedBufferPageCommitmentARB(GLuint buffer, GLintptr offset, GLsizeiptr size, GLboolean commit) {
  commit_pages(existing_buffer(buffer, "glNamedBufferPageCommitmentARB"), offset, size, commit);
}
// Name 0 gets GL_INVALID_OPERATION here, unlike the ARB variant above, where a name that finds no
// buffer is GL_INVALID_VALUE.
void glNamedBufferPageCommitmentEXT(GLuint buffer, GLintptr offset, GLsizeiptr size, GLboolean commit) {
  if (buffer == 0) {
    gl_context& ctx = current_context();
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glNamedBufferPageCommitmentEXT(buffer = 0)");
  }
  commit_pages(ext_named_buffer(buffer, "glNamedBufferPageCommitmentEXT"), offset, size, commit);
}

}  // namespace brelind
