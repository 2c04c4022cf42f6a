// The set counterpart of `hash_table`, with the same order, growth and removal rules. It is a range of its keys.
#pragma once

#include <utility>

#include "util/containers/hash_slots.h"
#include "util/hash/hash.h"

namespace brelind {

template <typename Key>
struct set_entry {
  Key key{};
};

// From `hash_slots`: size, empty, clear, reserve, resize, search_pre_hashed, remove_entry.
template <typename Key, typename Traits = hash_key_traits<Key>>
class hash_set : public hash_slots<set_entry<Key>, Traits> {
 public:
  using entry = set_entry<Key>;

  struct search_result {
    entry* at;
    bool found;
  };

  template <typename Probe = Key>
  entry* search(const Probe& key) const {
    return this->search_pre_hashed(Traits::hash(key), key);
  }

  template <typename Probe = Key>
  bool contains(const Probe& key) const {
    return search(key) != nullptr;
  }

  // Replaces an equal key. True when the key is new.
  bool add(Key key) {
    const uint32_t hash = Traits::hash(key);
    return add_pre_hashed(hash, std::move(key));
  }

  bool add_pre_hashed(uint32_t hash, Key key) {
    const auto [at, found] = this->get_entry(hash, key);
    at->key = std::move(key);
    return !found;
  }

  // Keeps an equal key, which is how values are interned.
  search_result search_or_add(Key key) {
    const uint32_t hash = Traits::hash(key);
    return search_or_add_pre_hashed(hash, std::move(key));
  }

  search_result search_or_add_pre_hashed(uint32_t hash, Key key) {
    const auto [at, found] = this->get_entry(hash, key);
    if (!found) at->key = std::move(key);
    return {at, found};
  }

  // Whether the key was present.
  template <typename Probe = Key>
  bool remove_key(const Probe& key) {
    entry* found = search(key);
    this->remove_entry(found);
    return found != nullptr;
  }

  bool intersects(const hash_set& other) const {
    if (other.size() < this->size()) return other.intersects(*this);
    for (const Key& key : *this)
      if (other.contains(key)) return true;
    return false;
  }

  auto begin() const { return this->template iterator_at<key_only>(0); }
  auto end() const { return this->template iterator_at<key_only>(this->slot_count()); }

 private:
  struct key_only {
    static const Key& of(entry& at) { return at.key; }
  };
};

}  // namespace brelind
