/*
 * Keeps generated programs in a chained hash table, keyed by a string of bytes. A search tries the
 * entry of the last hit before it hashes the key and walks one bucket; an insert puts its entry at
 * the head of a bucket, after growing or emptying an overloaded table. Because last_found_ points
 * into the chains without owning anything, clearing the table must reset it too.
 */
#include "gl/records/shaders/program_cache.h"
#include "gl/main/shaders/program_cache_commands.h"

#include <algorithm>
#include <cstring>

namespace brelind {

uint32_t program_cache_hash(std::span<const std::byte> key) {
  uint32_t hash = 0;
  for (size_t offset = 0; offset + sizeof(uint32_t) <= key.size(); offset += sizeof(uint32_t)) {
    uint32_t word;
    // Copied out because the key's bytes need not be aligned for a uint32_t.
    std::memcpy(&word, key.data() + offset, sizeof(word));
    hash += word;
    hash += hash << 10;
    hash ^= hash >> 6;
  }
  return hash;
}

program_cache::program_cache() : buckets_(INITIAL_BUCKETS) {}

gl_program* program_cache::search(std::span<const std::byte> key) {
  const auto matches = [&](const entry& e) { return std::ranges::equal(e.key, key); };
  if (last_found_ && matches(*last_found_)) return last_found_->program.get();

  const uint32_t hash = program_cache_hash(key);
  for (entry* e = buckets_[hash % buckets_.size()].get(); e; e = e->next.get())
    if (e->hash == hash && matches(*e)) {
      last_found_ = e;
      return e->program.get();
    }
  return nullptr;
}

// The key is not looked up first, so inserting it twice leaves two entries in one bucket.
void program_cache::insert(std::span<const std::byte> key, ref<gl_program> program) {
  const uint32_t hash = program_cache_hash(key);
  auto added = std::make_unique<entry>(entry{hash, {key.begin(), key.end()}, std::move(program), nullptr});

  // Tested before the new entry is counted. Growth stops once the table exceeds MAX_GROWN_BUCKETS;
  // from then on an overload drops all entries instead.
  if (double(count_) > MAX_LOAD * double(buckets_.size())) {
    if (buckets_.size() > MAX_GROWN_BUCKETS) {
      clear();
    } else {
      std::vector<std::unique_ptr<entry>> grown(buckets_.size() * GROWTH_FACTOR);
      for (std::unique_ptr<entry>& chain : buckets_)
        while (chain) {
          std::unique_ptr<entry> moved = std::exchange(chain, std::move(chain->next));
          // The stored hash picks the new bucket, so no key is hashed again.
          std::unique_ptr<entry>& head = grown[moved->hash % grown.size()];
          moved->next = std::move(head);
          head = std::move(moved);
        }
      buckets_ = std::move(grown);
      last_found_ = nullptr;
    }
  }

  std::unique_ptr<entry>& head = buckets_[hash % buckets_.size()];
  added->next = std::move(head);
  head = std::move(added);
  ++count_;
}

void program_cache::clear() {
  // Chains are unlinked one entry at a time, so that a long one does not recurse.
  for (std::unique_ptr<entry>& chain : buckets_)
    while (chain) chain = std::move(chain->next);
  last_found_ = nullptr;
  count_ = 0;
}

}  // namespace brelind
