// The file "index" of a cache directory, which all processes map: the total size of the multi-file layout's entries,
// and a table of recently recorded keys. Nothing locks it; a torn key is simply one that no longer matches.
#pragma once

#include <optional>
#include <string>

#include "util/cache/disk_cache.h"
#include "util/os/shared_memory.h"

namespace brelind {

class cache_index {
 public:
  static std::optional<cache_index> open(const std::string& directory);

  uint64_t total_size() const;
  void add_size(uint64_t bytes);
  void subtract_size(uint64_t bytes);

  void put_key(const disk_cache_key& key);
  bool has_key(const disk_cache_key& key) const;

 private:
  struct layout;

  explicit cache_index(file_mapping mapping) : mapping_(std::move(mapping)) {}
  layout& shared() const;

  file_mapping mapping_;
};

}  // namespace brelind
