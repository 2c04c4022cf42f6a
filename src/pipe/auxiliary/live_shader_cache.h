// One driver shader object for each distinct shader across all contexts of a screen, found by a SHA-1 of the shader's
// serialised form and counted. Thread-safe: contexts and their driver threads create shaders at once.
#pragma once

#include <unordered_map>

#include "pipe/interface/context.h"
#include "util/hash/digest.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

// The head of every shader object that the cache keeps.
struct live_shader {
  reference_count reference;
  sha1_digest sha1;
};

struct live_shader_cache {
  using create_function = live_shader* (*)(pipe_context* pipe, const pipe_shader_state& state);
  using destroy_function = void (*)(pipe_context* pipe, live_shader* shader);

  live_shader_cache(create_function create, destroy_function destroy)
      : create_shader(create), destroy_shader(destroy) {}
  live_shader_cache(const live_shader_cache&) = delete;

  // The cached object, with one more reference, or a new one with a count of 1; null when the IR is neither TGSI nor
  // NIR or creation fails. A NIR shader passes to the cache, which frees it on a hit. Creation runs unlocked.
  live_shader* get(pipe_context& pipe, const pipe_shader_state& state, bool* cache_hit = nullptr);

  // Makes `slot` hold `shader`, counted; the last reference to the old object takes it out and destroys it.
  void reference(pipe_context& pipe, live_shader*& slot, live_shader* shader);

  const create_function create_shader;
  const destroy_function destroy_shader;

  simple_mutex lock;
  uint32_t hits = 0, misses = 0;  // under the lock

 private:
  struct digest_hash {
    size_t operator()(const sha1_digest& digest) const;
  };
  std::unordered_map<sha1_digest, live_shader*, digest_hash> table_;  // under the lock
};

}  // namespace brelind
