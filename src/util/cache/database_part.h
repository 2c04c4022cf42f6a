// One part of the database layout: a data file of entries and an index of fixed-size records, bounded in size and
// compacted in place. Every operation but a miss while the index is as it was last read opens and locks both files,
// and an identifier in their headers tells when another process has rewritten them. Damage empties the files and
// retires the part until this process next writes into it.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "util/cache/cache_store.h"
#include "util/containers/hash_table.h"

namespace brelind {

inline constexpr char database_data_file[] = "/vorl_cache.db";
inline constexpr char database_index_file[] = "/vorl_cache.idx";

class disk_cache_db {
 public:
  // `max_size` bounds the data file. Null when the files can be neither read nor made anew. A part that is not
  // `writable` is only read, and keeps no access times.
  static std::unique_ptr<disk_cache_db> open(const std::string& directory, uint64_t max_size, bool writable = true);

  std::optional<byte_vector> read(const disk_cache_key& key);
  // Drops the least recently used half of a full part first.
  void write(const disk_cache_key& key, byte_span entry);
  void remove(const disk_cache_key& key);

  bool has_space(size_t entry_size);

  // How much the part would drop to make room, with each byte weighted by the time since its last use.
  double eviction_score();

 private:
  class session;

  // As in the index file.
  struct [[gnu::packed]] index_record {
    uint64_t hash;  // the start of the key
    uint32_t size;
    uint64_t last_access;  // on the monotonic clock, in nanoseconds
    uint64_t data_offset;
  };

  struct disk_cache_db_entry {
    index_record record;
    uint64_t index_offset;
  };

  disk_cache_db(const std::string& directory, uint64_t max_size, bool writable)
      : data_path_(directory + database_data_file),
        index_path_(directory + database_index_file),
        max_size_(max_size),
        writable_(writable) {}

  // What tells a change of the index file by anyone: every write moves its size or its times.
  struct file_state {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;

    explicit file_state(const struct stat& file);
    bool operator==(const file_state& other) const;
  };

  // A part that was zapped is skipped, unless `begin_anew`.
  template <typename Operation>
  bool with_files(Operation operation, bool begin_anew = false);
  // Whether the key is absent as far as the index shows: it is as it was when last read, and did not have it then.
  bool is_known_absent(const disk_cache_key& key);

  const std::string data_path_;
  const std::string index_path_;
  const uint64_t max_size_;
  const bool writable_;

  // Guards everything below. Lock order: this, the data file, the index file.
  std::mutex mutex_;
  bool alive_ = true;
  uint64_t identifier_ = 0;
  uint64_t index_end_ = 0;  // how far the index has been read
  hash_table_u64<disk_cache_db_entry> entries_;
  std::optional<file_state> read_index_;  // the index file as `entries_` has it, while it was locked
};

}  // namespace brelind
