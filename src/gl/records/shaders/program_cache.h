// The context's caches of the programs generated for fixed-function state, keyed by the bytes of the state that
// shapes their code. One belongs to one context and is used only on the thread that has it current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "compiler/program/gl_program.h"
#include "util/memory/ref.h"

namespace brelind {

class program_cache {
 public:
  static constexpr unsigned INITIAL_BUCKETS = 17;
  static constexpr unsigned GROWTH_FACTOR = 3;
  static constexpr double MAX_LOAD = 1.5;
  // A table this large is emptied rather than grown.
  static constexpr unsigned MAX_GROWN_BUCKETS = 999;

  program_cache();
  ~program_cache() { clear(); }
  program_cache(program_cache&&) = default;
  program_cache& operator=(program_cache&&) = default;

  // Null when no entry has the key. Repeating the last key found costs one size check and one comparison.
  gl_program* search(std::span<const std::byte> key);
  // Does not look for an entry with the same key; the newest one is found first.
  void insert(std::span<const std::byte> key, ref<gl_program> program);
  void clear();

  unsigned size() const { return count_; }
  unsigned bucket_count() const { return unsigned(buckets_.size()); }

 private:
  struct entry {
    uint32_t hash;
    std::vector<std::byte> key;
    ref<gl_program> program;
    std::unique_ptr<entry> next;
  };

  std::vector<std::unique_ptr<entry>> buckets_;
  entry* last_found_ = nullptr;
  unsigned count_ = 0;
};

template <typename Key>
std::span<const std::byte> key_bytes(const Key& key, size_t size = sizeof(Key)) {
  static_assert(std::has_unique_object_representations_v<Key>, "a key must have no padding");
  return {reinterpret_cast<const std::byte*>(&key), size};
}

}  // namespace brelind
