// The library's map. Unlike std::unordered_map it is one flat array, iterates in a fixed slot order and allows
// removal while iterating: `for (auto& [key, data] : table) if (stale(data)) table.remove_key(key);`.
// The order of a pointer-keyed table depends on addresses, and must never reach any output.
#pragma once

#include <utility>

#include "util/containers/hash_slots.h"
#include "util/hash/hash.h"

namespace brelind {

template <typename Key, typename Data>
struct hash_entry {
  Key key{};
  Data data{};
};

// Any key can be stored, null and zero included. An insertion may move every entry, and throws std::bad_alloc.
// A table that belongs to a tree is made with `tree_new`, alone or as a member. It takes no lock.
// From `hash_slots`: size, empty, clear, reserve, search_pre_hashed, remove_entry.
template <typename Key, typename Data, typename Traits = hash_key_traits<Key>>
class hash_table : public hash_slots<hash_entry<Key, Data>, Traits> {
 public:
  using entry = hash_entry<Key, Data>;

  template <typename Probe = Key>
  entry* search(const Probe& key) const {
    return this->search_pre_hashed(Traits::hash(key), key);
  }

  // A copy of the data, or `missing`.
  template <typename Probe = Key>
  Data search_data(const Probe& key, Data missing = {}) const {
    const entry* found = search(key);
    return found ? found->data : missing;
  }

  template <typename Probe = Key>
  bool contains(const Probe& key) const {
    return search(key) != nullptr;
  }

  // Replaces both the key and the data of an equal key.
  entry& insert(Key key, Data data) {
    const uint32_t hash = Traits::hash(key);
    return insert_pre_hashed(hash, std::move(key), std::move(data));
  }

  entry& insert_pre_hashed(uint32_t hash, Key key, Data data) {
    entry* at = this->get_entry(hash, key).first;
    return *at = {std::move(key), std::move(data)};
  }

  // The data of `key`, value-initialised if the key is new.
  Data& operator[](Key key) {
    const auto [at, found] = this->get_entry(Traits::hash(key), key);
    if (!found) at->key = std::move(key);
    return at->data;
  }

  // Whether the key was present.
  template <typename Probe = Key>
  bool remove_key(const Probe& key) {
    entry* found = search(key);
    this->remove_entry(found);
    return found != nullptr;
  }

  auto begin() const { return this->template iterator_at<whole_entry>(0); }
  auto end() const { return this->template iterator_at<whole_entry>(this->slot_count()); }

 private:
  struct whole_entry {
    static entry& of(entry& at) { return at; }
  };
};

// 64-bit keys spread as addresses do.
struct u64_key_traits {
  static uint32_t hash(uint64_t key) { return hash_pointer(reinterpret_cast<const void*>(uintptr_t(key))); }
  static bool equal(uint64_t a, uint64_t b) { return a == b; }
};

template <typename Data>
using hash_table_u64 = hash_table<uint64_t, Data, u64_key_traits>;

}  // namespace brelind
