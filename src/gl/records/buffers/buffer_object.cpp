/*
 * Guards the share group's buffers with two scoped locks, finds buffers by name and drops their
 * stores. Lookups hold the table lock until the returned reference is taken. Both locks consult
 * the context's own buffer state to decide whether the shared mutex needs touching.
 */
#include "gl/records/buffers/buffer_object.h"

#include "gl/records/buffers/index_bounds_cache.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/objects/object_hooks.h"

namespace brelind {

buffer_store_lock::buffer_store_lock(gl_context& ctx) : ctx_(ctx) {
  // Only the outermost holder locks: a count going from 1 to 2 leaves the mutex alone.
  if (ctx.buffers.store_locks++ == 0) ctx.shared->buffer_store_mutex.lock();
}

buffer_store_lock::~buffer_store_lock() {
  if (--ctx_.buffers.store_locks == 0) ctx_.shared->buffer_store_mutex.unlock();
}

buffer_table_lock::buffer_table_lock(gl_context& ctx) : ctx_(ctx) {
  if (ctx.buffers.table_locked) return;
  if (ctx.buffers.store_locks == 0) flush_vertices(ctx);
  ctx.shared->buffer_objects.lock();
}

buffer_table_lock::~buffer_table_lock() {
  if (!ctx_.buffers.table_locked) ctx_.shared->buffer_objects.unlock();
}

gl_buffer_object::~gl_buffer_object() {
  if (gl_context* ctx = get_current_context()) installed_object_hooks.unmap_all_buffer_mappings(*ctx, *this);
  release_buffer_resource(*this);
}

void release_buffer_resource(gl_buffer_object& buffer) {
  buffer.resource_ref_ctx = nullptr;
  buffer.resource = {};
}

ref<gl_buffer_object> lookup_buffer_object(gl_context& ctx, GLuint name) {
  const buffer_table_lock lock(ctx);
  return ref(ctx.shared->buffer_objects.lookup_unlocked(name));
}

}  // namespace brelind
