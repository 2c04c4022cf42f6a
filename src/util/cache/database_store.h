// The default layout: the cache is split into parts that fill one after another, so that making room only ever
// rewrites one small file. Parts are opened when first needed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "util/cache/database_part.h"

namespace brelind {

class database_store final : public cache_store {
 public:
  // One that is not `writable` only reads the parts that are there.
  database_store(std::string directory, uint64_t max_size, bool writable);

  std::optional<byte_vector> read(const disk_cache_key& key) override;
  void write(const disk_cache_key& key, byte_span entry, size_t data_size) override;
  void remove(const disk_cache_key& key) override;

 private:
  std::string part_directory(uint32_t number) const;
  // Null when the part cannot be opened.
  disk_cache_db* part(uint32_t number);
  // Whether the part is open here, or its files are there to open.
  bool is_made(uint32_t number);
  // Where `only_made`, parts that nobody has made yet are passed over, since they hold nothing.
  std::optional<uint32_t> find_part(uint32_t first, auto accept, bool only_made = false);
  uint32_t part_to_evict_from();

  const std::string directory_;
  const uint64_t max_size_;
  const uint32_t part_count_;
  const bool writable_;

  std::mutex mutex_;  // guards `parts_`
  hash_table<uint32_t, std::unique_ptr<disk_cache_db>> parts_;

  // Where searches start: entries that were written together tend to be read together.
  std::atomic<uint32_t> last_read_ = 0;
  std::atomic<uint32_t> last_written_ = 0;
};

}  // namespace brelind
