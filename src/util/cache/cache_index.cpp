#include "util/cache/cache_index.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "util/cache/cache_directory.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr size_t words_per_key = sizeof(disk_cache_key) / sizeof(uint32_t);
using key_words = std::array<uint32_t, words_per_key>;

using slot_number = uint16_t;
constexpr size_t slot_count = size_t(1) << bits_in<slot_number>;

slot_number slot_of(const disk_cache_key& key) { return load_unaligned<slot_number>(key.data()); }

// What keeps a read-only mount, or a folder that others own, from being written.
bool is_not_writable(int error) { return error == EROFS || error == EACCES || error == EPERM; }

}  // namespace

// All zero is an empty index.
struct cache_index::layout {
  std::atomic<uint64_t> total_size;
  std::atomic<uint32_t> keys[slot_count][words_per_key];
};

std::optional<cache_index> cache_index::open(const std::string& directory) {
  static_assert(sizeof(layout) == 1'310'728);
  const std::string path = directory + "/index";
  unique_fd file = open_cache_file(path, O_RDWR | O_CREAT);
  const bool writable = bool(file);
  // A folder that cannot be written is still read, if its index is whole.
  if (!file && is_not_writable(errno)) file = os_open_regular(path.c_str(), O_RDONLY);
  if (!file) return std::nullopt;
  const uint64_t size = os_file_size(file.get()).value_or(0);
  if (!writable && size < sizeof(layout)) return std::nullopt;
  // The space is really allocated, or a full disk would show as a bus error on some later store. Without it the
  // cache stays off, silently: the cache's only messages are about its folder and deprecated variables.
  if (writable && size != sizeof(layout) && posix_fallocate(file.get(), 0, sizeof(layout)) != 0) return std::nullopt;
  // Another process may shorten the file at any time: then the mapping turns to zeros of this process's own.
  shrinkable_file_mapping mapping(file.get(), sizeof(layout),
                                  writable ? file_mapping::access::read_write : file_mapping::access::read_only);
  if (!mapping) return std::nullopt;
  cache_index index(std::move(mapping), writable);
  index.damaged_ = index.clear_misplaced_keys();
  return index;
}

cache_index::layout& cache_index::shared() const { return *reinterpret_cast<layout*>(mapping_.bytes().data()); }

// A slot holds nothing or a key that begins with the slot's number; a torn write mixes two such keys, so it too
// begins so. Random bytes leave almost every slot otherwise.
bool cache_index::clear_misplaced_keys() {
  bool found = false;
  for (size_t slot = 0; slot < slot_count; ++slot) {
    std::atomic<uint32_t>(&words)[words_per_key] = shared().keys[slot];
    key_words stored;
    std::ranges::transform(words, stored.begin(), [](const std::atomic<uint32_t>& word) { return word.load(); });
    if (stored == key_words{} || slot_of(std::bit_cast<disk_cache_key>(stored)) == slot) continue;
    found = true;
    if (writable_)
      for (std::atomic<uint32_t>& word : words) word = 0;
  }
  return found;
}

uint64_t cache_index::total_size() const { return shared().total_size; }

void cache_index::set_total_size(uint64_t bytes) {
  if (is_writable()) shared().total_size = bytes;
}

void cache_index::add_size(uint64_t bytes) {
  if (is_writable()) shared().total_size += bytes;
}

// Stops at zero: the index may be younger than the entries, and a wrapped total would evict for ever.
void cache_index::subtract_size(uint64_t bytes) {
  if (!is_writable()) return;
  uint64_t total = total_size();
  while (!shared().total_size.compare_exchange_weak(total, total - std::min(total, bytes))) continue;
}

void cache_index::put_key(const disk_cache_key& key) {
  if (is_writable()) std::ranges::copy(std::bit_cast<key_words>(key), shared().keys[slot_of(key)]);
}

bool cache_index::has_key(const disk_cache_key& key) const {
  const auto words = std::bit_cast<key_words>(key);
  return std::equal(words.begin(), words.end(), shared().keys[slot_of(key)]);
}

}  // namespace brelind
