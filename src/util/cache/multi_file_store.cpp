#include "util/cache/multi_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/cache/cache_directory.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

constexpr char temporary_suffix[] = ".tmp";
constexpr size_t subdirectory_name_length = 2;
constexpr int max_evictions_per_write = 8;
// An eviction deletes one in this many of a subdirectory's files, so that scans are rare.
constexpr size_t eviction_ratio = 10;

struct file_info {
  std::string path;
  mode_t mode;
  time_t accessed;
  uint64_t disk_size;

  std::string_view name() const { return std::string_view(path).substr(path.rfind('/') + 1); }
  bool is_entry() const { return S_ISREG(mode) && !path.ends_with(temporary_suffix); }
};

std::optional<file_info> inspect(std::string path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return file_info{std::move(path), status.st_mode, status.st_atime, uint64_t(status.st_blocks) * S_BLKSIZE};
}

std::vector<file_info> list_files(const std::string& directory) {
  std::vector<file_info> files;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  while (const dirent* entry = listing ? readdir(listing.get()) : nullptr) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (std::optional file = inspect(directory + '/' + entry->d_name)) files.push_back(std::move(*file));
  }
  return files;
}

// Least recently accessed first.
std::vector<file_info> list_by_age(const std::string& directory) {
  std::vector files = list_files(directory);
  std::ranges::sort(files, {}, &file_info::accessed);
  return files;
}

bool is_subdirectory(const file_info& file) {
  return S_ISDIR(file.mode) && file.name().size() == subdirectory_name_length;
}

// Returns the bytes freed, as do the two functions after it.
uint64_t delete_file(const file_info& file) { return unlink(file.path.c_str()) == 0 ? file.disk_size : 0; }

uint64_t delete_oldest_entries(const std::string& subdirectory) {
  std::vector files = list_by_age(subdirectory);
  std::erase_if(files, [](const file_info& file) { return !file.is_entry(); });
  if (files.empty()) return 0;
  uint64_t freed = 0;
  for (const file_info& file : std::span(files).first(std::max<size_t>(files.size() / eviction_ratio, 1)))
    freed += delete_file(file);
  return freed;
}

uint64_t delete_from_oldest_subdirectory(const std::string& directory) {
  for (const file_info& candidate : list_by_age(directory))
    if (is_subdirectory(candidate))
      if (const uint64_t freed = delete_oldest_entries(candidate.path)) return freed;
  return 0;
}

// What the index's total counts: the space that the entries take.
uint64_t measure_entries(const std::string& directory) {
  uint64_t total = 0;
  for (const file_info& subdirectory : list_files(directory))
    if (is_subdirectory(subdirectory))
      for (const file_info& file : list_files(subdirectory.path)) total += file.is_entry() ? file.disk_size : 0;
  return total;
}

// The total only ever changes by whole blocks, and the entries cannot take more than their file system holds.
bool is_possible_total(uint64_t total, const std::string& directory) {
  struct statvfs file_system;
  const bool fits =
      statvfs(directory.c_str(), &file_system) != 0 || total / file_system.f_frsize <= uint64_t(file_system.f_blocks);
  return total % S_BLKSIZE == 0 && fits;
}

}  // namespace

multi_file_store::multi_file_store(std::string directory, cache_index& index, const entry_codec& codec,
                                   uint64_t max_size)
    : directory_(std::move(directory)), index_(index), codec_(codec), max_size_(max_size) {
  // A total that is too large would have every write evict, for ever. Recounting costs only time.
  if (index_.is_writable() && (index_.was_damaged() || !is_possible_total(index_.total_size(), directory_)))
    index_.set_total_size(measure_entries(directory_));
}

std::string multi_file_store::subdirectory(uint8_t first_key_byte) const {
  return string_printf("%s/%02x", directory_.c_str(), first_key_byte);
}

std::string multi_file_store::entry_path(const disk_cache_key& key) const {
  return subdirectory(key[0]) + '/' + sha1_format_hex(key).substr(subdirectory_name_length);
}

uint8_t multi_file_store::random_byte() {
  std::lock_guard guard(random_mutex_);
  return uint8_t(rand_xorshift128plus(random_));
}

// Keys are evenly spread, so in a full cache a random subdirectory is as good as any, and far cheaper to scan than all.
void multi_file_store::evict() {
  const uint64_t freed = delete_oldest_entries(subdirectory(random_byte()));
  index_.subtract_size(freed ? freed : delete_from_oldest_subdirectory(directory_));
}

// A file holds the key that it was written for, then the entry. A file that is not what the key asks for (two files
// exchanged, one cut short, or grown beyond what the cache could hold or its head allows) is a miss, found before its
// body is read.
std::optional<byte_vector> multi_file_store::read(const disk_cache_key& key) {
  const unique_fd file = os_open_regular(entry_path(key).c_str(), O_RDONLY);
  if (!file) return std::nullopt;
  const uint64_t file_size = os_file_size(file.get()).value_or(0);
  if (file_size <= sizeof key || file_size - sizeof key > max_size_) return std::nullopt;
  disk_cache_key stored_key;
  if (!os_read_at(file.get(), 0, stored_key.data(), sizeof stored_key) || stored_key != key) return std::nullopt;
  return codec_.read(file_size - sizeof key, [&](uint64_t offset, std::span<uint8_t> bytes) {
    return os_read_at(file.get(), sizeof key + offset, bytes.data(), bytes.size());
  });
}

// An existing file is replaced: a put follows a get that missed, so what lies there is damaged or not this entry.
void multi_file_store::write(const disk_cache_key& key, byte_span entry, size_t data_size) {
  if (entry.size() > max_size_) return;
  for (int round = 0; round < max_evictions_per_write && index_.total_size() + data_size > max_size_; ++round) evict();

  const std::string path = entry_path(key);
  const std::string temporary = path + temporary_suffix;
  unique_fd file = open_cache_file(temporary, O_WRONLY | O_CREAT);
  if (!file && errno == ENOENT && make_cache_directories(subdirectory(key[0])))
    file = open_cache_file(temporary, O_WRONLY | O_CREAT);
  // Whoever holds the lock is writing this very entry. Ours lasts until the entry has been counted.
  if (!file || flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;

  // The truncation discards what a killed writer may have left.
  const bool written = ftruncate(file.get(), 0) == 0 && os_write_at(file.get(), 0, key.data(), sizeof key) &&
                       os_write_at(file.get(), sizeof key, entry.data(), entry.size());
  const std::optional replaced = written ? inspect(path) : std::nullopt;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return;
  }
  if (replaced) index_.subtract_size(replaced->disk_size);
  if (const std::optional stored = inspect(path))
    index_.add_size(stored->disk_size);
  else
    unlink(path.c_str());
}

void multi_file_store::remove(const disk_cache_key& key) {
  if (const std::optional file = inspect(entry_path(key))) index_.subtract_size(delete_file(*file));
}

}  // namespace brelind
