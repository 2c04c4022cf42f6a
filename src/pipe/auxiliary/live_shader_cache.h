// One driver shader object for each distinct shader across all contexts of a screen, found by a SHA-1 of the shader's
// serialised form and counted. Thread-safe: contexts and their driver threads create shaders at once.
#pragma once

#include <unordered_map>

#include "pipe/interface/context.h"
#include "util/hash/digest.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct live_shader_cache;

// The head of every shader object that the cache keeps. Held in a ref<live_shader>; the last reference takes the
// object out of its cache and destroys it there.
struct live_shader {
  reference_count reference;
  sha1_digest sha1;                    // set by the cache, then constant
  live_shader_cache* cache = nullptr;  // set by the cache, then constant

  friend void ref_acquire(const live_shader* shader) { shader->reference.acquire(); }
  friend void ref_release(live_shader* shader);
};

struct live_shader_cache {
  using create_function = live_shader* (*)(pipe_context* pipe, pipe_shader_state state);
  // `pipe` is the context whose `release` dropped the last reference, or null when a ref<live_shader> went out of
  // scope elsewhere (whoever lets that happen owns every context).
  using destroy_function = void (*)(pipe_context* pipe, live_shader* shader);

  live_shader_cache(create_function create, destroy_function destroy)
      : create_shader(create), destroy_shader(destroy) {}
  live_shader_cache(const live_shader_cache&) = delete;

  // The cached object, or a new one; null when the IR is neither TGSI nor NIR or creation fails. The template's NIR
  // goes to the creation, or is freed on a hit. Creation runs unlocked.
  ref<live_shader> get(pipe_context& pipe, pipe_shader_state state, bool* cache_hit = nullptr);

  // Drops `shader` on `pipe`'s behalf: if that was the last reference, the object is destroyed with `pipe` as the
  // releasing context.
  void release(pipe_context& pipe, ref<live_shader> shader);

  const create_function create_shader;
  const destroy_function destroy_shader;

  simple_mutex lock;
  uint32_t hits = 0, misses = 0;  // under the lock

 private:
  friend void ref_release(live_shader* shader);

  // Drops one reference. The count falls under the lock, so that a lookup never finds an object on its way out,
  // and the last reference leaves the table before the object is destroyed.
  void drop(live_shader* shader, pipe_context* releaser);

  struct digest_hash {
    size_t operator()(const sha1_digest& digest) const;
  };
  std::unordered_map<sha1_digest, live_shader*, digest_hash> table_;  // under the lock
};

}  // namespace brelind
