/*
 * Locks a share group's texture mutex for a context, together with the locks of other groups whose
 * storage it has imported through EGL images. Readers and texture_lock both go through lock_mutex,
 * which counts nested locks and takes the real ones only on the first. Each texture_lock also
 * advances the group's texture_state_stamp, and a context that finds the stamp changed at its next
 * lock_context_textures marks its texture state dirty.
 */
#include "gl/records/textures/texture_state.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"

namespace brelind {
namespace {

void lock_mutex(gl_context& ctx) {
  if (ctx.texture.textures_locked == 0 && ctx.buffers.store_locks == 0) flush_vertices(ctx);
  if (ctx.texture.textures_locked++ == 0) lock_group_textures(ctx);
}

}  // namespace

void lock_group_textures(gl_context& ctx) {
  shared_state& group = *ctx.shared;
  for (;;) {
    group.tex_mutex->lock();
    // Returns with tex_mutex held, having touched neither group.mutex nor the list. The flag is
    // set only after the list is stored, so whoever sees it true finds the list non-null.
    if (!group.imports_images.load(std::memory_order_acquire)) [[likely]]
      return;
    std::shared_ptr<const image_lock_list> locks;
    {
      const std::lock_guard guard(group.mutex);
      locks = group.imported_image_locks;
    }
    const auto busy = std::ranges::find_if(*locks, [](const auto& lock) { return !lock->try_lock(); });
    if (busy == locks->end()) {
      // Keeps the very list that was locked, so that unlock_group_textures releases exactly those
      // locks even if an import replaces the group's list in the meantime.
      ctx.texture.image_locks_held = std::move(locks);
      return;
    }
    // With locks A, B and C and B busy, the search stops at B, so A alone is released here.
    for (auto taken = locks->begin(); taken != busy; ++taken) (*taken)->unlock();
    group.tex_mutex->unlock();
    // Waits until the other group lets it go, and starts again.
    (*busy)->lock();
    (*busy)->unlock();
  }
}

void unlock_group_textures(gl_context& ctx) {
  if (const std::shared_ptr<const image_lock_list> locks = std::exchange(ctx.texture.image_locks_held, nullptr))
    for (const std::shared_ptr<simple_mutex>& lock : *locks) lock->unlock();
  ctx.shared->tex_mutex->unlock();
}

bool import_image_lock(gl_context& ctx, const std::shared_ptr<simple_mutex>& lock) {
  shared_state& group = *ctx.shared;
  if (!lock || lock == group.tex_mutex) return true;
  try {
    const auto contains_it = [&](const image_lock_list* locks) {
      return locks && std::ranges::find(*locks, lock) != locks->end();
    };
    const std::lock_guard guard(group.mutex);
    std::shared_ptr<const image_lock_list> known = group.imported_image_locks;
    if (!contains_it(known.get())) {
      // A published list is never changed, only replaced by a grown copy. Both copies are built
      // before try_lock, so running out of memory leaves nothing locked or stored.
      auto grown = std::make_shared<image_lock_list>(known ? *known : image_lock_list());
      grown->push_back(lock);
      known = std::move(grown);
    }
    // A context that holds the group's textures already (a GL thread's batch) takes it now unless that means waiting,
    // which it may not do with the others held; then its next lock of them takes it.
    std::shared_ptr<const image_lock_list> held = ctx.texture.image_locks_held;
    if (ctx.texture.textures_locked && !contains_it(held.get())) {
      auto more = std::make_shared<image_lock_list>(held ? *held : image_lock_list());
      more->push_back(lock);
      if (lock->try_lock()) held = std::move(more);
    }
    group.imported_image_locks = std::move(known);
    group.imports_images.store(true, std::memory_order_release);
    ctx.texture.image_locks_held = std::move(held);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void lock_context_textures(gl_context& ctx) {
  lock_mutex(ctx);
  if (std::exchange(ctx.texture.seen_stamp, ctx.shared->texture_state_stamp) == ctx.shared->texture_state_stamp) return;
  ctx.new_state |= STATE_TEXTURE_OBJECT;
  ctx.changed_attrib_groups |= GL_TEXTURE_BIT;
}

void unlock_context_textures(gl_context& ctx) {
  if (--ctx.texture.textures_locked == 0) unlock_group_textures(ctx);
}

texture_lock::texture_lock(gl_context& ctx) : ctx_(ctx) {
  lock_mutex(ctx);
  ++ctx.shared->texture_state_stamp;
}

}  // namespace brelind
