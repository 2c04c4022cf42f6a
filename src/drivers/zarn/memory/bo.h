// Buffer objects: device memory, allocated whole, suballocated from slabs, or sparse. Each keeps the last batches that
// read and wrote it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/auxiliary/buffer_cache.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct zarn_bo;
struct zarn_screen;
struct zarn_sparse_backing;

// Bits of zarn_bo::usage and of an allocation request.
enum zarn_alloc_flags : uint16_t {
  ZARN_ALLOC_SPARSE = 1 << 0,
  ZARN_ALLOC_NO_SUBALLOC = 1 << 1,  // never from a slab or the cache; allocation priority 1.0
};

inline constexpr uint8_t zarn_sparse_no_memory_type = 255;

// Slab entries from 1 << zarn_min_slab_order bytes; three allocators cover orders 8-12, 13-17 and 18-20.
inline constexpr unsigned zarn_min_slab_order = 8;
inline constexpr unsigned zarn_slab_orders_per_allocator = 5;
inline constexpr unsigned zarn_max_slab_order = 20;
inline constexpr unsigned zarn_slab_allocator_count = 3;

struct zarn_bo_ops {
  void (*destroy)(zarn_screen* screen, zarn_bo* bo);
};

// A dmabuf export of a dedicated block.
struct zarn_bo_export {
  int fd;
  uint32_t gem_handle;
};

struct zarn_sparse_commitment {
  zarn_sparse_backing* backing = nullptr;
  uint32_t page = 0;
};

// A run of backing pages of a sparse image's mip tail.
struct zarn_sparse_tail_run {
  zarn_sparse_backing* backing = nullptr;
  uint32_t page = 0;
  uint32_t count = 0;
};

// Counted by its holders; the last reference hands it to `ops->destroy`, which frees, caches or recycles it.
struct zarn_bo {
  reference_count reference;
  zarn_screen* screen = nullptr;  // that made it
  uint8_t placement = 0;          // memory type index
  uint8_t alignment_log2 = 0;
  uint16_t usage = 0;  // zarn_alloc_flags
  uint64_t size = 0;
  const zarn_bo_ops* ops = nullptr;

  // Dedicated block.
  struct {
    void* cpu_ptr = nullptr;  // a permanent mapping, or none
    uint32_t map_count = 0;   // nested maps: the last unmap unmaps the memory; not a lifetime
    std::vector<zarn_bo_export> exports;
    simple_mutex export_lock;
    bool is_user_ptr = false;
    bool use_reusable_pool = false;  // goes back to the buffer cache when released
  } dedicated;
  // Slab entry.
  struct {
    bo_slab_entry entry;
    zarn_bo* real = nullptr;  // the block that holds the memory
  } slab;
  // Sparse.
  struct {
    uint32_t num_va_pages = 0;
    uint32_t num_backing_pages = 0;
    std::vector<zarn_sparse_backing*> backings;
    std::vector<zarn_sparse_commitment> commitments;  // one per virtual page
    // An image's mip tail, which may span more than one page: one, or one per array layer where the layers have
    // tails of their own; indexed by layer.
    std::vector<std::vector<zarn_sparse_tail_run>> mip_tails;
  } sparse;

  VkDeviceMemory memory = VK_NULL_HANDLE;  // none for slab entries and sparse objects
  uint64_t offset = 0;                     // inside the real block's memory
  uint32_t unique_id = 0;                  // renewed each time a slab entry is handed out; keys batch hash lists
  simple_mutex lock;                       // mapping, commitments
  zarn_bo_usage reads;
  zarn_bo_usage writes;
  buffer_cache_entry cache_entry;  // only dedicated blocks made without an extension chain
  const char* label = nullptr;     // with ZARN_DEBUG mem: the text of its memory label, owned by the screen's table
};

// A new buffer object, or none. `heap` is a zarn_heap; `chain` extends the allocation.
ref<zarn_bo> zarn_bo_create(zarn_screen* screen, uint64_t size, uint32_t alignment, unsigned heap, unsigned flags,
                            unsigned memory_type, const void* chain);
void ref_acquire(const zarn_bo* bo);
void ref_release(const zarn_bo* bo);
// The CPU address of the object's first byte; the real block stays mapped until its last unmap.
void* zarn_bo_map(zarn_screen* screen, zarn_bo* bo);
void zarn_bo_unmap(zarn_screen* screen, zarn_bo* bo);
// Vulkan leaves access to a block's memory to the host to synchronise: binding a buffer or an image to the block,
// or to a slab entry of it, holds this lock of the real block, as its first map and its last unmap do, since the
// entries of one block are bound and mapped from every thread that shares the screen.
[[nodiscard]] std::unique_lock<simple_mutex> zarn_bo_lock_memory(zarn_bo* bo);
bool zarn_bo_get_kms_handle(zarn_screen* screen, zarn_bo* bo, int fd, uint32_t* handle);
// Both the reads and the writes have completed.
bool zarn_bo_usage_check_completion(zarn_screen* screen, zarn_bo* bo);
// The buffer cache and the slab allocators of the screen.
bool zarn_bo_init(zarn_screen* screen);
void zarn_bo_deinit(zarn_screen* screen);

// The screen's allocators: one cache of released blocks and three slab allocators.
struct zarn_bo_allocators {
  buffer_cache cache;
  bo_slabs slabs[zarn_slab_allocator_count];
};

// With ZARN_DEBUG mem: live buffer objects and their bytes by label, under `lock`.
struct zarn_memory_label {
  int32_t count = 0;
  uint64_t total = 0;
};
struct zarn_memory_labels {
  simple_mutex lock;
  std::unordered_map<std::string, zarn_memory_label> labels;
};

}  // namespace brelind
