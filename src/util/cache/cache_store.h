// What the disk cache needs of a storage layout: opaque entries by key, shared with other processes.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/cache/disk_cache.h"

namespace brelind {

// The files are little-endian, and their records are read and written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

using byte_vector = std::vector<uint8_t>;

// Safe on any thread. Failures are silent, except that running out of memory throws.
class cache_store {
 public:
  virtual ~cache_store() = default;

  virtual std::optional<byte_vector> read(const disk_cache_key& key) = 0;
  // `data_size` is the size of the caller's data before it was encoded. Whether an entry that exists is kept or
  // replaced is the layout's choice.
  virtual void write(const disk_cache_key& key, byte_span entry, size_t data_size) = 0;
  virtual void remove(const disk_cache_key& key) = 0;
};

}  // namespace brelind
