/*
 * Spreads cache entries over numbered subdirectories, each a database with an equal share of the
 * size limit. No record says which part holds a key, so reads walk round the parts from the last
 * hit, and writes from the part last written. When no part has room, the one with the highest
 * eviction score takes the entry and does the dropping itself. An opened part stays in the table,
 * so its pointer remains good after the mutex is released.
 */
#include "util/cache/database_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "util/os/env_options.h"

namespace brelind {
namespace {

uint32_t configured_part_count() {
  constexpr int64_t default_count = 50;
  const int64_t count = debug_get_int_option("VORL_DISK_CACHE_DATABASE_NUM_PARTS", default_count);
  // Zero or less leaves no parts, so nothing is stored or found. The upper bound keeps first +
  // step in find_part from wrapping in 32 bits.
  return uint32_t(std::clamp<int64_t>(count, 0, INT32_MAX));
}

}  // namespace

database_store::database_store(std::string directory, uint64_t max_size, bool writable)
    : directory_(std::move(directory)),
      max_size_(max_size),
      part_count_(configured_part_count()),
      writable_(writable) {}

std::string database_store::part_directory(uint32_t number) const {
  return directory_ + "/part" + std::to_string(number);
}

disk_cache_db* database_store::part(uint32_t number) {
  std::lock_guard guard(mutex_);
  std::unique_ptr<disk_cache_db>& slot = parts_[number];
  if (slot) return slot.get();

  const std::string path = part_directory(number);
  if (writable_) mkdir(path.c_str(), 0755);
  // With a limit of 1 GiB and 50 parts, each gets 21474836 bytes. A failed open leaves the slot
  // null, so the next call tries again.
  slot = disk_cache_db::open(path, max_size_ / part_count_, writable_);
  // An older form of this layout kept its one part at the top.
  if (slot && writable_)
    for (const char* file : {database_data_file, database_index_file}) unlink((directory_ + file).c_str());
  return slot.get();
}

bool database_store::is_made(uint32_t number) {
  {
    std::lock_guard guard(mutex_);
    if (const auto* found = parts_.search(number); found && found->data) return true;
  }
  struct stat index_file;
  return stat((part_directory(number) + database_index_file).c_str(), &index_file) == 0;
}

// Goes round the parts, and gives up at one that cannot be opened.
std::optional<uint32_t> database_store::find_part(uint32_t first, auto accept, bool only_made) {
  for (uint32_t step = 0; step < part_count_; ++step) {
    // From part 48 of 50 the order is 48, 49, 0, 1 and on to 47.
    const uint32_t number = (first + step) % part_count_;
    if (only_made && !is_made(number)) continue;
    disk_cache_db* candidate = part(number);
    if (!candidate) break;
    if (accept(*candidate)) return number;
  }
  return std::nullopt;
}

uint32_t database_store::part_to_evict_from() {
  uint32_t best = 0;
  double best_score = 0;
  for (uint32_t number = 0; number < part_count_; ++number) {
    disk_cache_db* candidate = part(number);
    // Ties go to the lower number, and part 0 is the answer when no score is above zero.
    if (const double score = candidate ? candidate->eviction_score() : 0; score > best_score) {
      best = number;
      best_score = score;
    }
  }
  return best;
}

std::optional<byte_vector> database_store::read(const disk_cache_key& key) {
  std::optional<byte_vector> entry;
  const std::optional holder =
      find_part(last_read_, [&](disk_cache_db& each) { return (entry = each.read(key)).has_value(); }, true);
  if (holder) last_read_ = *holder;
  return entry;
}

void database_store::write(const disk_cache_key& key, byte_span entry, size_t) {
  // With no parts the fallback would still name part 0, and opening it would divide the limit by
  // zero.
  if (part_count_ == 0) return;
  const std::optional roomy =
      find_part(last_written_, [&](disk_cache_db& each) { return each.has_space(entry.size()); });
  const uint32_t number = roomy ? *roomy : part_to_evict_from();
  if (disk_cache_db* chosen = part(number)) {
    last_written_ = number;
    chosen->write(key, entry);
  }
}

void database_store::remove(const disk_cache_key& key) {
  for (uint32_t number = 0; number < part_count_; ++number)
    if (disk_cache_db* each = part(number)) each->remove(key);
}

}  // namespace brelind
