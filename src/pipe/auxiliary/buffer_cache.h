// What a driver builds its buffer objects on: a cache that keeps released buffers for a while and hands a
// compatible one back instead of a new allocation, and a slab allocator that carves small allocations out of large
// slabs in power-of-two classes (optionally three-quarter ones too), reusing an entry only once the driver says the
// GPU is done with it. Both are driven by the driver's callbacks and lock internally.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <vector>

#include "util/threads/simple_mutex.h"

namespace brelind {

// Embedded in each buffer that may be cached.
struct buffer_cache_entry {
  void* buffer = nullptr;  // the driver's record that holds this entry
  buffer_cache_entry* prev = nullptr;
  buffer_cache_entry* next = nullptr;
  uint32_t start_ms = 0;  // since the cache's base time
  uint32_t bucket = 0;
};

// What the cache needs to know of a buffer.
struct buffer_cache_info {
  uint64_t size = 0;
  uint32_t alignment_log2 = 0;
  uint32_t usage = 0;
};

struct buffer_cache_callbacks {
  void* owner = nullptr;
  void (*destroy)(void* owner, buffer_cache_entry* entry) = nullptr;
  bool (*can_reclaim)(void* owner, buffer_cache_entry* entry) = nullptr;  // the GPU no longer uses it
  buffer_cache_info (*info)(const buffer_cache_entry* entry) = nullptr;
};

class buffer_cache {
 public:
  buffer_cache() = default;
  buffer_cache(const buffer_cache&) = delete;
  buffer_cache& operator=(const buffer_cache&) = delete;
  ~buffer_cache() { release_all(); }

  void init(unsigned bucket_count, uint32_t timeout_us, float size_factor, uint32_t bypass_usage,
            uint64_t max_cache_bytes, const buffer_cache_callbacks& callbacks);

  void entry_init(buffer_cache_entry* entry, void* buffer, unsigned bucket);
  // The driver's last reference has gone: the buffer waits here, or is destroyed when the cache is full.
  void add(buffer_cache_entry* entry);
  // An idle cached buffer of at least `size` bytes and at most size_factor times that, or none.
  buffer_cache_entry* reclaim(uint64_t size, uint32_t alignment, uint32_t usage, unsigned bucket);
  // Destroys every cached buffer; returns how many.
  unsigned release_all();

  uint64_t cached_bytes() const { return cache_bytes_; }
  unsigned buffer_count() const { return buffer_count_; }

 private:
  struct bucket {
    buffer_cache_entry* oldest = nullptr;
    buffer_cache_entry* newest = nullptr;
  };

  uint32_t now_ms() const;
  bool expired(const buffer_cache_entry* entry, uint32_t now) const;
  int compatible(buffer_cache_entry* entry, uint64_t size, uint32_t alignment, uint32_t usage);
  void unlink(buffer_cache_entry* entry);
  void destroy_expired(uint32_t now);

  simple_mutex lock_;
  std::vector<bucket> buckets_;
  uint64_t cache_bytes_ = 0;
  uint64_t max_cache_bytes_ = 0;
  uint32_t timeout_ms_ = 0;
  int64_t base_time_ms_ = 0;
  unsigned buffer_count_ = 0;
  uint32_t bypass_usage_ = 0;
  float size_factor_ = 1;
  buffer_cache_callbacks callbacks_;
};

struct bo_slab;

// Embedded in each sub-allocation.
struct bo_slab_entry {
  bo_slab* slab = nullptr;
  void* buffer = nullptr;  // the driver's record that holds this entry
};

// Made by the driver with all its entries free.
struct bo_slab {
  std::vector<bo_slab_entry*> free;  // the next to hand out last
  unsigned entry_count = 0;
  unsigned group_index = 0;
  unsigned entry_size = 0;
  bool linked = false;  // in its group
  std::list<bo_slab*>::iterator in_group;
};

struct bo_slabs_callbacks {
  void* owner = nullptr;
  bool (*can_reclaim)(void* owner, bo_slab_entry* entry) = nullptr;
  bo_slab* (*make_slab)(void* owner, unsigned heap, unsigned entry_size, unsigned group_index) = nullptr;
  void (*drop_slab)(void* owner, bo_slab* slab) = nullptr;
};

class bo_slabs {
 public:
  bo_slabs() = default;
  bo_slabs(const bo_slabs&) = delete;
  bo_slabs& operator=(const bo_slabs&) = delete;
  ~bo_slabs() { fini(); }

  bool init(unsigned min_order, unsigned max_order, unsigned heap_count, bool three_quarter_classes,
            const bo_slabs_callbacks& callbacks);
  // Reclaims every entry, busy or not, which frees every slab; then forgets the groups.
  void fini();

  bo_slab_entry* alloc(uint64_t size, unsigned heap, bool reclaim_all);
  // Queued until the driver says the entry is idle.
  void free(bo_slab_entry* entry);
  unsigned reclaim();

  bool initialized() const { return !groups_.empty(); }
  unsigned min_order() const { return min_order_; }
  unsigned max_order() const { return min_order_ + order_count_ - 1; }

 private:
  enum class reclaim_mode {
    until_second_busy,  // the idle entries before the second busy one
    all_idle,
    everything,  // idle or not, at teardown
  };
  unsigned reclaim_locked(reclaim_mode mode);
  void put_back(bo_slab_entry* entry);

  simple_mutex lock_;
  unsigned min_order_ = 0;
  unsigned order_count_ = 0;
  bool three_quarter_classes_ = false;
  std::vector<std::list<bo_slab*>> groups_;
  std::list<bo_slab_entry*> reclaim_list_;
  bo_slabs_callbacks callbacks_;
};

}  // namespace brelind
