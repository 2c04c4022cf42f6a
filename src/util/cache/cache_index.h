// The file "index" of a cache directory, which all processes map: the total size of the multi-file layout's entries,
// and a table of recently recorded keys. Nothing locks it; a torn key is simply one that no longer matches.
#pragma once

#include <optional>
#include <string>

#include "util/cache/disk_cache.h"
#include "util/os/shrinkable_mapping.h"

namespace brelind {

class cache_index {
 public:
  // Mapped read-only when the file cannot be written, and then nothing below changes it. A key slot that holds what
  // no put could have left there is emptied, and the index is taken to be damaged. Says once per process, through
  // the log, when there is no room on the disk for the index.
  static std::optional<cache_index> open(const std::string& directory);

  // Not once another process has shortened the file: from then on the index is empty and this process only reads
  // the cache.
  bool is_writable() const { return writable_ && !mapping_.lost(); }
  // Whether the file held what no use of it leaves behind, so that its total too is not to be trusted.
  bool was_damaged() const { return damaged_; }

  uint64_t total_size() const;
  void set_total_size(uint64_t bytes);
  void add_size(uint64_t bytes);
  void subtract_size(uint64_t bytes);

  void put_key(const disk_cache_key& key);
  bool has_key(const disk_cache_key& key) const;

 private:
  struct layout;

  cache_index(shrinkable_file_mapping mapping, bool writable) : mapping_(std::move(mapping)), writable_(writable) {}
  layout& shared() const;
  // Empties the slots that hold another slot's key, and tells whether there were any.
  bool clear_misplaced_keys();

  shrinkable_file_mapping mapping_;
  bool writable_;
  bool damaged_ = false;
};

}  // namespace brelind
