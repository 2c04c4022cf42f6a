/*
 * Keeps released buffers for reuse and hands out pieces of slabs. In buffer_cache, add() stamps a
 * buffer with the time and appends it to its bucket, so a bucket runs from oldest to newest;
 * reclaim() searches one bucket from the old end. In bo_slabs, free() queues an entry,
 * reclaim_locked() returns idle ones to their slabs through put_back(), and alloc() takes an entry
 * from the first slab of a group, asking the driver for a new slab when the group has nothing
 * free. The private helpers that change lists expect the caller to hold lock_.
 */
#include "pipe/auxiliary/buffer_cache.h"

#include <bit>
#include <mutex>

#include "util/os/os_time.h"

namespace brelind {
namespace {

constexpr int64_t ns_per_ms = 1'000'000;

int64_t monotonic_ms() { return os_time_get_nano() / ns_per_ms; }

}  // namespace

// Must run while no buffer is cached, since assign() drops the bucket heads without destroying
// what hangs on them. The timeout loses its fraction of a millisecond: 1500 us becomes 1 ms, and
// below 1000 us an entry counts as expired at once.
void buffer_cache::init(unsigned bucket_count, uint32_t timeout_us, float size_factor, uint32_t bypass_usage,
                        uint64_t max_cache_bytes, const buffer_cache_callbacks& callbacks) {
  buckets_.assign(bucket_count, {});
  timeout_ms_ = timeout_us / 1000;
  size_factor_ = size_factor;
  bypass_usage_ = bypass_usage;
  max_cache_bytes_ = max_cache_bytes;
  callbacks_ = callbacks;
  cache_bytes_ = 0;
  buffer_count_ = 0;
  base_time_ms_ = monotonic_ms();
}

// Wraps to 0 after 2^32 ms, about 49.7 days past base_time_ms_; expired() allows for that.
uint32_t buffer_cache::now_ms() const { return uint32_t(monotonic_ms() - base_time_ms_); }

bool buffer_cache::expired(const buffer_cache_entry* entry, uint32_t now) const {
  const uint32_t start = entry->start_ms;
  // The sum may wrap. With a timeout of 1000, start 5000 is fresh up to 5999; start 4294967000
  // gives end 704, so fresh then means at least 4294967000 or below 704.
  const uint32_t end = start + timeout_ms_;
  const bool fresh = end >= start ? (start <= now && now < end) : (now >= start || now < end);
  return !fresh;
}

// 1: use it, 0: skip it, -1: busy, look no further.
int buffer_cache::compatible(buffer_cache_entry* entry, uint64_t size, uint32_t alignment, uint32_t usage) {
  const buffer_cache_info info = callbacks_.info(entry);
  if ((info.usage & usage) != usage) return 0;
  // Compared at full width: a product cut to 32 bits would turn away every buffer of 2 GiB and more.
  if (info.size < size || double(info.size) > double(size) * size_factor_) return 0;
  if (usage & bypass_usage_) return 0;
  if (alignment) {
    const uint64_t buffer_alignment = uint64_t(1) << info.alignment_log2;
    // A buffer aligned to 4096 serves a request for 256 but not one for 384, which does not divide
    // 4096.
    if (alignment > buffer_alignment || buffer_alignment % alignment) return 0;
  }
  // Entries further on were released later, so when this one is busy they probably are too.
  return callbacks_.can_reclaim(callbacks_.owner, entry) ? 1 : -1;
}

// Must come before destroy, as it reads the entry's links and size. The size has to be the one
// that add() counted, or cache_bytes_ drifts.
void buffer_cache::unlink(buffer_cache_entry* entry) {
  bucket& list = buckets_[entry->bucket];
  (entry->prev ? entry->prev->next : list.oldest) = entry->next;
  (entry->next ? entry->next->prev : list.newest) = entry->prev;
  entry->prev = entry->next = nullptr;
  buffer_count_--;
  cache_bytes_ -= callbacks_.info(entry).size;
}

void buffer_cache::destroy_expired(uint32_t now) {
  for (bucket& list : buckets_)
    while (list.oldest && expired(list.oldest, now)) {
      buffer_cache_entry* entry = list.oldest;
      unlink(entry);
      callbacks_.destroy(callbacks_.owner, entry);
    }
}

void buffer_cache::entry_init(buffer_cache_entry* entry, void* buffer, unsigned bucket) {
  *entry = {};
  entry->buffer = buffer;
  entry->bucket = bucket;
}

void buffer_cache::add(buffer_cache_entry* entry) {
  std::lock_guard guard(lock_);
  // Read under the lock, so that the stamps within a bucket stay in order.
  const uint32_t now = now_ms();
  // Done before the limit is checked, so that expired buffers in all buckets make room for this
  // one.
  destroy_expired(now);
  const uint64_t size = callbacks_.info(entry).size;
  if (cache_bytes_ + size > max_cache_bytes_) {
    callbacks_.destroy(callbacks_.owner, entry);
    return;
  }
  entry->start_ms = now;
  bucket& list = buckets_[entry->bucket];
  entry->prev = list.newest;
  entry->next = nullptr;
  (list.newest ? list.newest->next : list.oldest) = entry;
  list.newest = entry;
  buffer_count_++;
  cache_bytes_ += size;
}

// The first loop clears expired entries from the old end and takes the first match on its way,
// expired or not. An expired entry that does not fit or is still busy is destroyed. A fresh one
// ends the loop, and the second loop carries on from there.
buffer_cache_entry* buffer_cache::reclaim(uint64_t size, uint32_t alignment, uint32_t usage, unsigned bucket_index) {
  std::unique_lock guard(lock_);
  const uint32_t now = now_ms();
  bucket& list = buckets_[bucket_index];
  buffer_cache_entry* candidate = nullptr;
  bool busy = false;
  buffer_cache_entry* entry = list.oldest;
  while (entry) {
    // Taken now, because unlink() clears entry->next and destroy may free the entry.
    buffer_cache_entry* next = entry->next;
    if (!candidate) {
      const int test = compatible(entry, size, alignment, usage);
      if (test == 1) {
        candidate = entry;
        entry = next;
        continue;
      }
      busy = test == -1;
    }
    if (!expired(entry, now)) break;
    unlink(entry);
    callbacks_.destroy(callbacks_.owner, entry);
    entry = next;
    if (busy) break;
  }
  // Past the expired ones, without looking at the time.
  for (; !candidate && !busy && entry; entry = entry->next) {
    const int test = compatible(entry, size, alignment, usage);
    if (test == 1) candidate = entry;
    busy = test == -1;
  }
  if (!candidate) return nullptr;
  unlink(candidate);
  return candidate;
}

unsigned buffer_cache::release_all() {
  // can_reclaim is not asked here, so buffers go even while the GPU uses them.
  std::lock_guard guard(lock_);
  unsigned released = 0;
  for (bucket& list : buckets_)
    while (buffer_cache_entry* entry = list.oldest) {
      unlink(entry);
      callbacks_.destroy(callbacks_.owner, entry);
      released++;
    }
  return released;
}

bool bo_slabs::init(unsigned min_order, unsigned max_order, unsigned heap_count, bool three_quarter_classes,
                    const bo_slabs_callbacks& callbacks) {
  min_order_ = min_order;
  order_count_ = max_order - min_order + 1;
  three_quarter_classes_ = three_quarter_classes;
  callbacks_ = callbacks;
  // One list per heap and order, doubled for three-quarter classes: orders 8 to 20 on 2 heaps give
  // 2 * 13 * 2 = 52.
  groups_.resize(size_t(heap_count) * order_count_ * (three_quarter_classes ? 2 : 1));
  return true;
}

void bo_slabs::fini() {
  if (groups_.empty()) return;
  {
    std::lock_guard guard(lock_);
    // This reaches the entries that went through free(), so callers hand theirs back first.
    reclaim_locked(reclaim_mode::everything);
  }
  groups_.clear();
}

// alloc() unlinks a slab that it finds exhausted, so the first entry to return links it again, at
// the end of its group. When the last one returns, the slab goes to the driver, and neither slab
// nor entry may be touched afterwards.
void bo_slabs::put_back(bo_slab_entry* entry) {
  bo_slab* slab = entry->slab;
  slab->free.push_back(entry);
  if (!slab->linked) {
    std::list<bo_slab*>& group = groups_[slab->group_index];
    slab->in_group = group.insert(group.end(), slab);
    slab->linked = true;
  }
  if (slab->free.size() == slab->entry_count) {
    groups_[slab->group_index].erase(slab->in_group);
    slab->linked = false;
    callbacks_.drop_slab(callbacks_.owner, slab);
  }
}

unsigned bo_slabs::reclaim_locked(reclaim_mode mode) {
  unsigned reclaimed = 0;
  unsigned busy = 0;
  for (auto it = reclaim_list_.begin(); it != reclaim_list_.end();) {
    bo_slab_entry* entry = *it;
    if (mode == reclaim_mode::everything || callbacks_.can_reclaim(callbacks_.owner, entry)) {
      it = reclaim_list_.erase(it);
      put_back(entry);
      reclaimed++;
    } else {
      // The queue is in order of release. Given idle, busy, idle, busy, idle, this mode puts back
      // two entries and stops at the fourth.
      if (mode == reclaim_mode::until_second_busy && ++busy == 2) break;
      ++it;
    }
  }
  return reclaimed;
}

bo_slab_entry* bo_slabs::alloc(uint64_t size, unsigned heap, bool reclaim_all) {
  // Rounds up to a power of two: 5000 gives order 13, 8192 bytes, or 6144 with three-quarter
  // classes. The size must not exceed 1 << max_order(), or the group index leaves this heap's
  // range.
  unsigned order = std::max<unsigned>(min_order_, size > 1 ? unsigned(std::bit_width(size - 1)) : 0);
  unsigned entry_size = 1u << order;
  bool three_quarter = false;
  if (three_quarter_classes_ && size <= uint64_t(entry_size) * 3 / 4) {
    entry_size = entry_size * 3 / 4;
    three_quarter = true;
  }
  const unsigned group_index =
      (heap * order_count_ + order - min_order_) * (three_quarter_classes_ ? 2 : 1) + (three_quarter ? 1 : 0);

  std::unique_lock guard(lock_);
  std::list<bo_slab*>& group = groups_[group_index];
  if (group.empty() || group.front()->free.empty())
    reclaim_locked(reclaim_all ? reclaim_mode::all_idle : reclaim_mode::until_second_busy);
  while (!group.empty() && group.front()->free.empty()) {
    // Tells put_back() that in_group no longer points into the list.
    group.front()->linked = false;
    group.pop_front();
  }
  if (group.empty()) {
    guard.unlock();
    bo_slab* slab = callbacks_.make_slab(callbacks_.owner, heap, entry_size, group_index);
    if (!slab) return nullptr;
    guard.lock();
    // Placed in front, so that group.front() below is this slab, whatever other threads did to the
    // group while the lock was open.
    slab->in_group = group.insert(group.begin(), slab);
    slab->linked = true;
  }
  bo_slab* slab = group.front();
  bo_slab_entry* entry = slab->free.back();
  slab->free.pop_back();
  return entry;
}

void bo_slabs::free(bo_slab_entry* entry) {
  std::lock_guard guard(lock_);
  reclaim_list_.push_back(entry);
}

unsigned bo_slabs::reclaim() {
  std::lock_guard guard(lock_);
  return reclaim_locked(reclaim_mode::until_second_busy);
}

}  // namespace brelind
