// The layout with one file per entry, in subdirectories named after the first byte of the key. Processes never wait
// for each other: an entry appears by an atomic rename, and a lock on its temporary file picks the one who writes it.
// Each file begins with its key, so that one which lies under another's name is refused. An index whose total no tree
// could have is recounted from the files.
#pragma once

#include <string>

#include "util/cache/cache_index.h"
#include "util/cache/cache_store.h"
#include "util/cache/entry_codec.h"
#include "util/numeric/random.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

class multi_file_store final : public cache_store {
 public:
  multi_file_store(std::string directory, cache_index& index, const entry_codec& codec, uint64_t max_size);

  std::optional<byte_vector> read(const disk_cache_key& key) override;
  void write(const disk_cache_key& key, byte_span entry, size_t data_size) override;
  void remove(const disk_cache_key& key) override;

 private:
  std::string subdirectory(uint8_t first_key_byte) const;
  std::string entry_path(const disk_cache_key& key) const;
  uint8_t random_byte();
  void evict();

  const std::string directory_;
  cache_index& index_;
  const entry_codec& codec_;
  const uint64_t max_size_;

  simple_mutex random_mutex_;
  rand_state random_ = rand_seed();
};

}  // namespace brelind
