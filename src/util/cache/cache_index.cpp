#include "util/cache/cache_index.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>

#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr size_t words_per_key = sizeof(disk_cache_key) / sizeof(uint32_t);
using key_words = std::array<uint32_t, words_per_key>;

using slot_number = uint16_t;

slot_number slot_of(const disk_cache_key& key) { return load_unaligned<slot_number>(key.data()); }

}  // namespace

// All zero is an empty index.
struct cache_index::layout {
  std::atomic<uint64_t> total_size;
  std::atomic<uint32_t> keys[1 << bits_in<slot_number>][words_per_key];
};

std::optional<cache_index> cache_index::open(const std::string& directory) {
  static_assert(sizeof(layout) == 1'310'728);
  const unique_fd file = os_open((directory + "/index").c_str(), O_RDWR | O_CREAT);
  if (!file) return std::nullopt;
  // The space is really allocated, or a full disk would show as a bus error on some later store.
  if (os_file_size(file.get()) != sizeof(layout) && posix_fallocate(file.get(), 0, sizeof(layout)) != 0)
    return std::nullopt;
  file_mapping mapping(file.get(), sizeof(layout));
  if (!mapping) return std::nullopt;
  return cache_index(std::move(mapping));
}

cache_index::layout& cache_index::shared() const { return *reinterpret_cast<layout*>(mapping_.bytes().data()); }

uint64_t cache_index::total_size() const { return shared().total_size; }

void cache_index::add_size(uint64_t bytes) { shared().total_size += bytes; }

// Stops at zero: the index may be younger than the entries, and a wrapped total would evict for ever.
void cache_index::subtract_size(uint64_t bytes) {
  uint64_t total = total_size();
  while (!shared().total_size.compare_exchange_weak(total, total - std::min(total, bytes))) continue;
}

void cache_index::put_key(const disk_cache_key& key) {
  std::ranges::copy(std::bit_cast<key_words>(key), shared().keys[slot_of(key)]);
}

bool cache_index::has_key(const disk_cache_key& key) const {
  const auto words = std::bit_cast<key_words>(key);
  return std::equal(words.begin(), words.end(), shared().keys[slot_of(key)]);
}

}  // namespace brelind
