#include "util/cache/database_part.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "util/cache/cache_directory.h"
#include "util/cache/file_lock.h"
#include "util/numeric/bits.h"
#include "util/numeric/random.h"
#include "util/os/env_options.h"
#include "util/os/os_file.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

// What the headers carry while the files are being compacted, so that a crash leaves them invalid.
constexpr uint64_t invalid_identifier = 0;

// Starts both files.
struct [[gnu::packed]] file_header {
  std::array<char, 8> magic = {"VORL_DB"};
  uint32_t version = 1;
  uint64_t identifier = invalid_identifier;

  bool operator==(const file_header&) const = default;
};

// Precedes each entry in the data file. Neither number is ever zero.
struct record_header {
  disk_cache_key key;
  uint32_t crc;
  uint32_t size;
};

static_assert(sizeof(file_header) == 20 && sizeof(record_header) == 28);

uint64_t hash_of(const disk_cache_key& key) { return load_unaligned<uint64_t>(key.data()); }

uint64_t record_size(uint64_t entry_size) { return sizeof(record_header) + entry_size; }

uint64_t new_identifier() {
  const auto seconds = uint64_t(os_time_get_nano() / nanoseconds_per_second);
  return std::max(seconds << 32 | uint32_t(rand_seed()[0]), invalid_identifier + 1);
}

// The age, in nanoseconds, at which an entry weighs double.
double doubling_age() {
  constexpr int64_t thirty_days = 30 * 24 * 60 * 60;
  static const int64_t seconds = debug_get_int_option("VORL_DISK_CACHE_DATABASE_EVICTION_SCORE_2X_PERIOD", thirty_days);
  return double(seconds > 0 ? seconds : thirty_days) * nanoseconds_per_second;
}

}  // namespace

// The part while its files are open and locked. A step that returns false has found them damaged or unusable.
class disk_cache_db::session {
 public:
  session(disk_cache_db& part, int data, int index) : part_(part), data_(data), index_(index) {}

  // Catches up with what other processes have written, and notes the index as `entries_` now has it.
  bool refresh() {
    const bool caught_up =
        part_.identifier_ != invalid_identifier && stored_identifier() == part_.identifier_ ? read_index() : reload();
    struct stat index_file;
    part_.read_index_.reset();
    if (caught_up && fstat(index_, &index_file) == 0) part_.read_index_.emplace(index_file);
    return caught_up;
  }

  bool read(const disk_cache_key& key, std::optional<byte_vector>& result) {
    record_header header;
    disk_cache_db_entry* entry = nullptr;
    if (!find(key, entry, header)) return false;
    if (!entry) return true;

    byte_vector payload(header.size);
    if (!os_read_at(data_, entry->record.data_offset + sizeof header, payload.data(), payload.size()) ||
        crc32_checksum(payload.data(), payload.size()) != header.crc || (part_.writable_ && !record_access(*entry)))
      return false;
    result = std::move(payload);
    return true;
  }

  bool write(const record_header& header, byte_span payload) {
    if (!refresh()) return false;
    if (part_.entries_.contains(hash_of(header.key))) return true;
    if (!has_space(payload.size()) && !evict(std::max<uint64_t>(payload.size(), eviction_size()))) return false;

    const std::optional offset = os_file_size(data_);
    if (!offset) return false;
    const index_record record{hash_of(header.key), header.size, uint64_t(os_time_get_nano()), *offset};
    return os_write_at(data_, *offset, &header, sizeof header) &&
           os_write_at(data_, *offset + sizeof header, payload.data(), payload.size()) &&
           os_write_at(index_, part_.index_end_, &record, sizeof record);
  }

  bool remove(const disk_cache_key& key) {
    record_header header;
    disk_cache_db_entry* entry = nullptr;
    if (!find(key, entry, header)) return false;
    if (!entry) return true;
    if (!reload()) return false;
    part_.entries_.remove_key(hash_of(key));
    return compact(records_by_age());
  }

  bool has_space(size_t entry_size) const {
    const uint64_t used =
        std::max<uint64_t>(os_file_size(data_).value_or(0), sizeof(file_header)) - sizeof(file_header);
    return used + record_size(entry_size) <= part_.max_size_;
  }

  bool compute_eviction_score(double& score) {
    if (!reload()) return false;
    const auto now = uint64_t(os_time_get_nano());
    const std::vector records = records_by_age();
    for (const index_record& record : std::span(records).first(count_to_free(records, eviction_size())))
      score += (double(age(record, now)) / doubling_age() + 1) * double(record_size(record.size));
    return true;
  }

  // The empty files are made anew by the next process that finds them.
  void zap() {
    part_.alive_ = false;
    part_.entries_ = {};
    truncate(0, 0);
  }

 private:
  // The clock restarts at every boot, so a stored time can lie in the future.
  static uint64_t age(const index_record& record, uint64_t now) {
    return now > record.last_access ? now - record.last_access : 0;
  }

  // How many records, from the first, it takes to free `bytes`.
  static size_t count_to_free(std::span<const index_record> records, uint64_t bytes) {
    size_t count = 0;
    for (uint64_t freed = 0; freed < bytes && count < records.size(); ++count)
      freed += record_size(records[count].size);
    return count;
  }

  // Half the part goes at once, so that compactions are rare.
  uint64_t eviction_size() const {
    return std::max<uint64_t>(part_.max_size_ / 2, sizeof(file_header)) - sizeof(file_header);
  }

  uint64_t stored_identifier() const {
    file_header data, index;
    const bool valid = os_read_at(data_, 0, &data, sizeof data) && os_read_at(index_, 0, &index, sizeof index) &&
                       data == index && data == file_header{.identifier = data.identifier};
    return valid ? data.identifier : invalid_identifier;
  }

  bool write_headers(uint64_t identifier) {
    const file_header header{.identifier = identifier};
    return os_write_at(data_, 0, &header, sizeof header) && os_write_at(index_, 0, &header, sizeof header);
  }

  bool truncate(uint64_t data_size, uint64_t index_size) {
    const bool data_truncated = ftruncate(data_, off_t(data_size)) == 0;
    return ftruncate(index_, off_t(index_size)) == 0 && data_truncated;
  }

  // Reads the records appended since the last call, all of which must be whole and lie within the data file.
  bool read_index() {
    static_assert(sizeof(index_record) == 28);
    const uint64_t index_size = os_file_size(index_).value_or(0);
    if (index_size == part_.index_end_) return true;
    if (index_size < part_.index_end_ || (index_size - part_.index_end_) % sizeof(index_record) != 0) return false;

    std::vector<index_record> records((index_size - part_.index_end_) / sizeof(index_record));
    if (!os_read_at(index_, part_.index_end_, records.data(), std::span(records).size_bytes())) return false;
    const uint64_t data_size = os_file_size(data_).value_or(0);
    part_.entries_.reserve(part_.entries_.size() + records.size());
    for (const index_record& record : records) {
      if (record.hash == 0 || record.size == 0 || record.data_offset < sizeof(file_header) ||
          record.data_offset > data_size || record_size(record.size) > data_size - record.data_offset)
        return false;
      part_.entries_.insert(record.hash, {record, part_.index_end_});
      part_.index_end_ += sizeof record;
    }
    return true;
  }

  bool load() {
    part_.identifier_ = stored_identifier();
    part_.index_end_ = sizeof(file_header);
    part_.entries_.clear();
    return part_.identifier_ != invalid_identifier && read_index();
  }

  // Reads the whole index, with the access times that other processes have updated. Unreadable files are made anew.
  bool reload() { return load() || (part_.writable_ && truncate(0, 0) && write_headers(new_identifier()) && load()); }

  // Leaves `entry` null when the key is absent.
  bool find(const disk_cache_key& key, disk_cache_db_entry*& entry, record_header& header) {
    if (!refresh()) return false;
    auto* found = part_.entries_.search(hash_of(key));
    if (!found) return true;
    const index_record& record = found->data.record;
    if (!os_read_at(data_, record.data_offset, &header, sizeof header) || header.crc == 0 || header.size != record.size)
      return false;
    if (header.key == key) entry = &found->data;
    return true;
  }

  bool record_access(disk_cache_db_entry& entry) {
    index_record stored;
    if (!os_read_at(index_, entry.index_offset, &stored, sizeof stored) || stored.hash != entry.record.hash ||
        stored.size != entry.record.size || stored.data_offset != entry.record.data_offset)
      return false;
    entry.record.last_access = uint64_t(os_time_get_nano());
    return os_write_at(index_, entry.index_offset, &entry.record, sizeof entry.record);
  }

  // Least recently used first.
  std::vector<index_record> records_by_age() const {
    std::vector<index_record> records;
    for (const auto& [hash, entry] : part_.entries_) records.push_back(entry.record);
    std::ranges::sort(records, {}, [](const index_record& record) { return record.last_access; });
    return records;
  }

  bool evict(uint64_t bytes) {
    if (!reload()) return false;
    std::vector records = records_by_age();
    records.erase(records.begin(), records.begin() + ptrdiff_t(count_to_free(records, bytes)));
    return compact(std::move(records));
  }

  // Moves the kept entries to the front of the data file and writes a new index for them.
  bool compact(std::vector<index_record> kept) {
    std::ranges::sort(kept, {}, [](const index_record& record) { return record.data_offset; });
    if (!write_headers(invalid_identifier)) return false;

    byte_vector buffer;
    uint64_t read_end = sizeof(file_header), write_end = sizeof(file_header);
    for (index_record& record : kept) {
      if (record.data_offset < read_end) return false;  // entries overlap
      buffer.resize(record_size(record.size));
      if (record.data_offset != write_end && !(os_read_at(data_, record.data_offset, buffer.data(), buffer.size()) &&
                                               os_write_at(data_, write_end, buffer.data(), buffer.size())))
        return false;
      read_end = record.data_offset + buffer.size();
      record.data_offset = write_end;
      write_end += buffer.size();
    }

    const size_t index_bytes = std::span(kept).size_bytes();
    return os_write_at(index_, sizeof(file_header), kept.data(), index_bytes) &&
           truncate(write_end, sizeof(file_header) + index_bytes) && write_headers(new_identifier()) && load();
  }

  disk_cache_db& part_;
  const int data_;
  const int index_;
};

// Runs `operation(session&)`, and zaps the part if it gives false. The files are opened afresh each time, to follow
// their replacement by others and to keep a hundred descriptors out of the application's way.
template <typename Operation>
bool disk_cache_db::with_files(Operation operation, bool begin_anew) {
  std::lock_guard guard(mutex_);
  if (!alive_ && !(begin_anew && writable_)) return false;
  alive_ = true;
  const int mode = writable_ ? O_RDWR | O_CREAT : O_RDONLY;
  const unique_fd index = open_cache_file(index_path_, mode);
  const unique_fd data = open_cache_file(data_path_, mode);
  if (!index || !data) return false;
  const file_lock data_lock(data.get());
  const file_lock index_lock(index.get());
  if (!data_lock || !index_lock) return false;

  session files(*this, data.get(), index.get());
  if (!operation(files)) files.zap();
  return alive_;
}

disk_cache_db::file_state::file_state(const struct stat& file)
    : device(file.st_dev), inode(file.st_ino), size(file.st_size), modified(file.st_mtim), changed(file.st_ctim) {}

bool disk_cache_db::file_state::operator==(const file_state& other) const {
  const auto same_time = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return device == other.device && inode == other.inode && size == other.size && same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

// A miss looks through every part, so it is answered without opening or locking the files where nothing has changed.
// A change that kept the size and the times within the clock's tick can only hide an entry, never show a wrong one.
bool disk_cache_db::is_known_absent(const disk_cache_key& key) {
  std::lock_guard guard(mutex_);
  struct stat index_file;
  return alive_ && read_index_ && !entries_.search(hash_of(key)) && stat(index_path_.c_str(), &index_file) == 0 &&
         file_state(index_file) == *read_index_;
}

std::unique_ptr<disk_cache_db> disk_cache_db::open(const std::string& directory, uint64_t max_size, bool writable) {
  std::unique_ptr<disk_cache_db> part(new disk_cache_db(directory, max_size, writable));
  if (!part->with_files([](session& files) { return files.refresh(); })) return nullptr;
  return part;
}

std::optional<byte_vector> disk_cache_db::read(const disk_cache_key& key) {
  std::optional<byte_vector> entry;
  if (is_known_absent(key)) return entry;
  with_files([&](session& files) { return files.read(key, entry); });
  return entry;
}

void disk_cache_db::write(const disk_cache_key& key, byte_span entry) {
  const record_header header{key, crc32_checksum(entry.data(), entry.size()), uint32_t(entry.size())};
  // The format cannot tell these from damage.
  if (hash_of(key) == 0 || header.crc == 0 || header.size == 0 || header.size != entry.size()) return;
  // A part zapped for damage is begun anew, as the next process would begin it: else what this process puts in
  // place of the damaged entries would be lost, and found by no run before the next but one.
  with_files([&](session& files) { return files.write(header, entry); }, true);
}

void disk_cache_db::remove(const disk_cache_key& key) {
  with_files([&](session& files) { return files.remove(key); });
}

bool disk_cache_db::has_space(size_t entry_size) {
  bool fits = false;
  with_files([&](session& files) {
    fits = files.has_space(entry_size);
    return true;
  });
  return fits;
}

double disk_cache_db::eviction_score() {
  double score = 0;
  with_files([&](session& files) { return files.compute_eviction_score(score); });
  return score;
}

}  // namespace brelind
