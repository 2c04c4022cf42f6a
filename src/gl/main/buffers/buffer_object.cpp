/*
 * Creates, finds and deletes the buffer objects in the name table that the contexts of a share
 * group have in common. A buffer may have an owner, a context that keeps an account with its
 * reference count. When the owner deletes the buffer, the account is closed at once; when another
 * context does, the buffer waits in zombie_buffer_objects until its owner next generates, creates
 * or deletes buffers, or is itself torn down. Where both are needed, the store lock is taken
 * before the table lock.
 */
#include "gl/records/buffers/buffer_object.h"

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/main/buffers/storage.h"
#include "gl/main/context/share_group.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/draw/index_bounds.h"
#include "gl/main/objects/object_names.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// With the table locked.
void release_orphaned_buffers(gl_context& ctx) {
  std::erase_if(ctx.shared->zombie_buffer_objects, [&](gl_buffer_object* buffer) {
    // Only the owner may close its account, so the entries of other contexts stay in the set until
    // those contexts get here.
    if (buffer->reference.owner() != &ctx) return false;
    close_owner_account(buffer);
    return true;
  });
}

void generate_buffers(GLsizei count, GLuint* names, bool create, const char* caller) {
  gl_context& ctx = current_context();
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(n %d < 0)", caller, count);
  const buffer_table_lock lock(ctx);
  release_orphaned_buffers(ctx);
  // glGenBuffers only reserves names, with a null object for each. lookup_or_create_buffer makes
  // the object when the name is first used, whereas glCreateBuffers makes it now.
  generate_names(ctx, ctx.shared->buffer_objects, count, names, caller, [&](GLuint name) -> ref<gl_buffer_object> {
    return create ? make_ref<gl_buffer_object>(name, &ctx) : nullptr;
  });
}

// With the table locked, and the name removed from it.
void retire_buffer(gl_context& ctx, ref<gl_buffer_object> buffer) {
  // The reference passed in keeps the buffer alive through these steps, since the table has given
  // up its own and the unbinding drops more.
  unmap_all_buffer_mappings(ctx, *buffer);
  unbind_buffer_everywhere(ctx, *buffer);
  buffer->deleted.store(true, std::memory_order_relaxed);
  // A buffer without an owner has no account, so neither branch applies to it.
  if (buffer->reference.owner() == &ctx)
    close_owner_account(buffer.get());
  else if (buffer->reference.owner())
    ctx.shared->zombie_buffer_objects.insert(buffer.get());
}

}  // namespace

gl_buffer_object::gl_buffer_object(GLuint name, const gl_context* owner) : reference(owner), name(name) {
  // Being static, the option is read once, when the first buffer is made, and holds for the whole
  // process.
  static const bool no_minmax_cache = debug_get_bool_option("VORL_NO_MINMAX_CACHE", false);
  if (no_minmax_cache) usage_history = USAGE_NO_MINMAX_CACHE;
}

bool buffer_table_lock::lookup_in_list(const GLuint* names, unsigned index, gl_buffer_object*& buffer,
                                       const char* caller) const {
  const GLuint name = names[index];
  // On entry `buffer` is the caller's guess, usually what is bound already. If it carries the
  // wanted name, the table is not searched.
  if (is_buffer_named(buffer, name)) return true;
  buffer = ctx_.shared->buffer_objects.lookup_unlocked(name);
  // Name 0 succeeds with a null buffer, which unbinds. A name that is only reserved has no object
  // yet and is refused.
  if (buffer || name == 0) return true;
  return gl_refuse(ctx_, GL_INVALID_OPERATION,
                   "%s(buffers[%u]=%u is not zero or the name of an existing buffer object)", caller, index, name);
}

ref<gl_buffer_object> lookup_buffer_object_err(gl_context& ctx, GLuint name, const char* caller) {
  if (ref<gl_buffer_object> buffer = lookup_buffer_object(ctx, name)) return buffer;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(non-existent buffer object %u)", caller, name);
}

ref<gl_buffer_object> lookup_or_create_buffer(gl_context& ctx, GLuint name, buffer_names allowed, const char* caller) {
  {
    // One lock spans the search and the insertion, so two contexts that first use the same name at
    // once end up with one object. It is released before the error is recorded.
    const buffer_table_lock lock(ctx);
    auto& table = ctx.shared->buffer_objects;
    if (gl_buffer_object* buffer = table.lookup_unlocked(name)) return ref(buffer);
    // A name in the table without an object came from glGenBuffers and may always be used; an
    // unknown one only if the caller allows any.
    if (table.contains_unlocked(name) || allowed == buffer_names::any) {
      ref<gl_buffer_object> made = make_ref<gl_buffer_object>(name, &ctx);
      table.insert_unlocked(name, made);
      release_orphaned_buffers(ctx);
      return made;
    }
  }
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(non-gen name)", caller);
}

ref<gl_buffer_object> lookup_or_create_buffer(gl_context& ctx, GLuint name, const char* caller) {
  const bool strict = ctx.is_core() && !ctx.is_no_error();
  return lookup_or_create_buffer(ctx, name, strict ? buffer_names::generated_only : buffer_names::any, caller);
}

void free_buffer_object_state(gl_context& ctx) {
  ctx.buffers = {};
  const buffer_table_lock lock(ctx);
  release_orphaned_buffers(ctx);
  // Nobody else can close this context's accounts once it is gone, so those of buffers that still
  // have names are closed here, after the orphaned ones.
  ctx.shared->buffer_objects.walk_unlocked([&](gl_buffer_object* buffer) {
    if (buffer->reference.owner() == &ctx) close_owner_account(buffer);
  });
}

// Takes no lock, so it must run only when no other context still uses the share group.
void free_shared_buffers(gl_context& ctx) {
  ctx.shared->buffer_objects.walk_unlocked([&](gl_buffer_object* buffer) { unmap_all_buffer_mappings(ctx, *buffer); });
  ctx.shared->buffer_objects.clear_unlocked();
}

template <validation V>
void glGenBuffers(GLsizei n, GLuint* buffers) {
  generate_buffers(n, buffers, false, "glGenBuffers");
}

template <validation V>
void glCreateBuffers(GLsizei n, GLuint* buffers) {
  generate_buffers(n, buffers, true, "glCreateBuffers");
}

template <validation V>
void glDeleteBuffers(GLsizei n, const GLuint* buffers) {
  gl_context& ctx = current_context();
  if (V == validation::on && n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteBuffersARB(n)");
  flush_vertices(ctx);
  // Deletion unmaps, which another context may be doing to the same buffer.
  const buffer_store_lock store_lock(ctx);
  // Taken after the store lock, as in copy_sub_data, which looks up its destination while holding
  // that lock. The opposite order in one place could deadlock.
  const buffer_table_lock lock(ctx);
  release_orphaned_buffers(ctx);
  // Names that have no object, 0 among them, are passed over without an error, as the standard
  // asks.
  for (GLuint name : array_argument(buffers, n))
    if (ref<gl_buffer_object> buffer = ctx.shared->buffer_objects.take_unlocked(name))
      retire_buffer(ctx, std::move(buffer));
}

GLboolean glIsBuffer(GLuint buffer) {
  gl_context& ctx = current_context();
  return check_outside_begin_end(ctx) && lookup_buffer_object(ctx, buffer);
}

}  // namespace brelind
