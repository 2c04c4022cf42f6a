#include "gl/records/textures/texture_state.h"

#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"

namespace brelind {
namespace {

void lock_mutex(gl_context& ctx) {
  if (ctx.texture.textures_locked == 0 && ctx.buffers.store_locks == 0) flush_vertices(ctx);
  if (ctx.texture.textures_locked++ == 0) ctx.shared->tex_mutex->lock();
}

}  // namespace

void lock_context_textures(gl_context& ctx) {
  lock_mutex(ctx);
  if (std::exchange(ctx.texture.seen_stamp, ctx.shared->texture_state_stamp) == ctx.shared->texture_state_stamp) return;
  ctx.new_state |= STATE_TEXTURE_OBJECT;
  ctx.changed_attrib_groups |= GL_TEXTURE_BIT;
}

void unlock_context_textures(gl_context& ctx) {
  if (--ctx.texture.textures_locked == 0) ctx.shared->tex_mutex->unlock();
}

texture_lock::texture_lock(gl_context& ctx) : ctx_(ctx) {
  lock_mutex(ctx);
  ++ctx.shared->texture_state_stamp;
}

}  // namespace brelind
