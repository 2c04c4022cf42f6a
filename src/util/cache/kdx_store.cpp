#include "util/cache/kdx_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "util/cache/cache_directory.h"
#include "util/cache/file_lock.h"
#include "util/cache/file_watcher.h"
#include "util/containers/hash_table.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

constexpr size_t max_listed_databases = 8;  // by the environment variable
constexpr size_t max_databases = max_listed_databases + 1;

constexpr int header_lock_attempts = 100;
constexpr int write_lock_attempts = 1000;

// Starts both files of a database.
struct kdx_file_header {
  static constexpr uint8_t oldest_version = 5, current_version = 6;

  std::array<char, 15> magic = {'\x81', 'K', 'A', 'L', 'D', 'O', 'M', 'I', 'R', 'E', 'D', 'B'};
  uint8_t version = current_version;

  bool is_ours() const { return magic == kdx_file_header().magic; }
  bool is_valid() const { return is_ours() && version >= oldest_version && version <= current_version; }
};

struct kdx_payload_header {
  static constexpr uint32_t stored_uncompressed = 1;
  static constexpr uint32_t unchecked = 0;

  uint32_t size = 0;
  uint32_t format = stored_uncompressed;
  uint32_t crc = unchecked;
  uint32_t uncompressed_size = size;
};

// Both files are sequences of these, each followed by its payload.
struct kdx_record_header {
  std::array<char, 2 * sizeof(disk_cache_key)> key_text;
  kdx_payload_header payload;
};

struct kdx_index_record {
  kdx_record_header header;
  uint64_t offset;  // of the payload header in the data file
};

static_assert(sizeof(kdx_file_header) == 16 && sizeof(kdx_record_header) == 56 && sizeof(kdx_index_record) == 64);

struct kdx_files {
  unique_fd data;
  unique_fd index;
  uint64_t index_offset = sizeof(kdx_file_header);  // how far the index has been read
};

struct kdx_db_entry {
  int data_file;
  uint64_t offset;
};

// One's own database is begun here when its index holds no header of the format: it is new, or was cut short or
// damaged, so that nobody could ever read or write it again. A header of the format with another version is left as
// it is, since it may belong to another library that shares the directory. A listed database is only ever read.
bool has_valid_header(const kdx_files& files, bool own) {
  const auto read_header = [&]() -> std::optional<kdx_file_header> {
    kdx_file_header header;
    return os_read_at(files.index.get(), 0, &header, sizeof header) ? std::optional(header) : std::nullopt;
  };
  if (const std::optional header = read_header(); header && header->is_valid()) return true;
  // A short index may belong to a new database, whose header another process is writing right now.
  const file_lock lock(files.data.get(), header_lock_attempts);
  if (!lock) return false;
  const std::optional header = read_header();
  const bool valid = header && header->is_valid();
  if (valid || !own || (header && header->is_ours())) return valid;
  const kdx_file_header fresh;
  return ftruncate(files.data.get(), 0) == 0 && ftruncate(files.index.get(), 0) == 0 &&
         os_write_at(files.data.get(), 0, &fresh, sizeof fresh) &&
         os_write_at(files.index.get(), 0, &fresh, sizeof fresh);
}

std::optional<kdx_files> open_database(const std::string& stem, int flags) {
  kdx_files files{open_cache_file(stem + ".kdx", flags), open_cache_file(stem + "_idx.kdx", flags)};
  if (!files.data || !files.index || !has_valid_header(files, flags & O_CREAT)) return std::nullopt;
  return files;
}

bool is_same_file(const unique_fd& a, const unique_fd& b) {
  struct stat first, second;
  return fstat(a.get(), &first) == 0 && fstat(b.get(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The record must be the key's own, since an index record may point where the data file now holds another: into what
// was appended after the file was cut short, or at another key's record when the index record was damaged.
std::optional<byte_vector> read_payload(const kdx_db_entry& entry, const disk_cache_key& key) {
  constexpr uint64_t key_text_size = offsetof(kdx_record_header, payload);
  kdx_record_header header{};
  if (entry.offset < key_text_size ||
      !os_read_at(entry.data_file, entry.offset - key_text_size, &header, sizeof header) ||
      !std::ranges::equal(header.key_text, sha1_format_hex(key)))
    return std::nullopt;
  const uint64_t start = entry.offset + sizeof header.payload;
  if (start + header.payload.size > os_file_size(entry.data_file).value_or(0)) return std::nullopt;

  byte_vector payload(header.payload.size);
  if (!os_read_at(entry.data_file, start, payload.data(), payload.size())) return std::nullopt;
  if (header.payload.crc != header.payload.unchecked &&
      header.payload.crc != crc32_checksum(payload.data(), payload.size()))
    return std::nullopt;
  return payload;
}

// Readers take no file lock: an index record is written only after the data that it points to.
class kdx_db final : public cache_store {
 public:
  kdx_db(std::string directory, std::optional<kdx_files> writable)
      : directory_(std::move(directory)), writable_(std::move(writable)) {
    if (writable_) read_index(*writable_);
    attach_all(debug_get_option("VORL_DISK_CACHE_READ_ONLY_KDX_DBS", ""), ',', max_listed_databases);

    if (const char* list = os_getenv("VORL_DISK_CACHE_READ_ONLY_KDX_DBS_DYNAMIC_LIST")) {
      // Watching starts first, so that no rewrite can slip in between.
      watcher_.emplace(list, [this, path = std::string(list)] { load_list_file(path.c_str()); });
      load_list_file(list);
    }
  }

  std::optional<byte_vector> read(const disk_cache_key& key) override {
    const std::optional entry = find(key);
    return entry ? read_payload(*entry, key) : std::nullopt;
  }

  // A key whose entry cannot be read back is written again, or it would miss for ever. The later index record is the
  // one that counts, here and in every process that reads the index.
  void write(const disk_cache_key& key, byte_span entry, size_t) override {
    if (!writable_ || entry.size() > UINT32_MAX) return;
    std::lock_guard one_writer(write_mutex_);
    const file_lock lock(writable_->data.get(), write_lock_attempts);
    if (!lock) return;
    {
      std::lock_guard guard(mutex_);
      read_index(*writable_);
    }
    const std::optional stored = find(key);
    if (!stored || !read_payload(*stored, key)) append(key, entry);
  }

  void remove(const disk_cache_key&) override {}

  // Read-only databases are complete, so their index is read once.
  void attach(const std::string& name, size_t max_attached = max_databases) {
    std::optional files = open_database(directory_ + '/' + name, O_RDONLY);
    std::lock_guard guard(mutex_);
    if (!files || read_only_.size() >= max_attached || is_attached(files->data)) return;
    read_index(read_only_.emplace_back(std::move(*files)));
    read_only_.back().index = {};
  }

 private:
  std::optional<kdx_db_entry> find(const disk_cache_key& key) {
    std::lock_guard guard(mutex_);
    if (writable_ && !entries_.contains(key)) read_index(*writable_);
    const auto* found = entries_.search(key);
    return found ? std::optional(found->data) : std::nullopt;
  }

  // Continues where the last call stopped: at the end, or at a record that is unfinished or damaged.
  void read_index(kdx_files& files) {
    const uint64_t size = std::max(os_file_size(files.index.get()).value_or(0), files.index_offset);
    std::vector<kdx_index_record> records((size - files.index_offset) / sizeof(kdx_index_record));
    if (!os_read_at(files.index.get(), files.index_offset, records.data(), std::span(records).size_bytes())) return;

    for (const auto& [header, offset] : records) {
      if (header.payload.size != sizeof offset) break;
      if (const std::optional key = sha1_parse_hex({header.key_text.data(), header.key_text.size()}))
        entries_.insert(*key, {files.data.get(), offset});
      files.index_offset += sizeof(kdx_index_record);
    }
  }

  // The entry reaches the table like anybody else's, through `read_index`.
  void append(const disk_cache_key& key, byte_span entry) {
    const int data = writable_->data.get();
    const std::optional start = os_file_size(data);
    kdx_record_header header{{}, {.size = uint32_t(entry.size()), .crc = crc32_checksum(entry.data(), entry.size())}};
    std::ranges::copy(sha1_format_hex(key), header.key_text.begin());
    if (!start || !os_write_at(data, *start, &header, sizeof header) ||
        !os_write_at(data, *start + sizeof header, entry.data(), entry.size()))
      return;

    // The record replaces whatever stopped the reading. Put behind a torn record, it could never be found.
    const kdx_index_record record{{header.key_text, {sizeof(uint64_t)}}, *start + offsetof(kdx_record_header, payload)};
    std::lock_guard guard(mutex_);
    os_write_at(writable_->index.get(), writable_->index_offset, &record, sizeof record);
  }

  void attach_all(const std::string& names, char separator, size_t max_attached) {
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, separator);) attach(name, max_attached);
  }

  bool is_attached(const unique_fd& data) const {
    const auto has_that_data = [&](const kdx_files& files) { return is_same_file(files.data, data); };
    return (writable_ && has_that_data(*writable_)) || std::ranges::any_of(read_only_, has_that_data);
  }

  // Only ever adds databases.
  void load_list_file(const char* path) noexcept {
    try {
      attach_all(os_read_file(path).value_or(""), '\n', max_databases - writable_.has_value());
    } catch (const std::bad_alloc&) {
      // The databases that were not attached cost only misses.
    }
  }

  const std::string directory_;

  // Lock order: `write_mutex_`, the writable data file's lock, `mutex_`.
  std::mutex write_mutex_;
  std::mutex mutex_;  // guards the index offsets, `read_only_` and `entries_`
  std::optional<kdx_files> writable_;
  std::vector<kdx_files> read_only_;  // their data files stay open for as long as the entries refer to them
  hash_table<disk_cache_key, kdx_db_entry> entries_;

  std::optional<file_watcher> watcher_;  // last, so that its thread ends first
};

}  // namespace

std::unique_ptr<cache_store> disk_cache_kdx_open(const std::string& directory, kdx_own_database own) {
  const std::string own_name = "kdx_cache";
  std::optional files =
      own == kdx_own_database::written ? open_database(directory + '/' + own_name, O_RDWR | O_CREAT) : std::nullopt;
  if (own == kdx_own_database::written && !files) return nullptr;
  auto store = std::make_unique<kdx_db>(directory, std::move(files));
  if (own == kdx_own_database::read) store->attach(own_name);
  return store;
}

}  // namespace brelind
