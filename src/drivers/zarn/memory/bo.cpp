// Buffer objects: slab entries up to 1 MiB, dedicated blocks recycled through the buffer cache, and sparse ranges.

#include "drivers/zarn/memory/bo.h"

#include <xf86drm.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "drivers/zarn/memory/sparse.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "util/debug/log.h"

namespace brelind {

namespace {

// Serves a memory request from one of several sources and routes the object back to the right one
// when its last reference goes. create_counted sends sparse requests to create_sparse; for the
// rest it tries a slab when the size is small, then the cache, and allocates new device memory
// last, while ZARN_ALLOC_NO_SUBALLOC goes straight to new memory. The ops table set at creation
// later picks the matching destroy. Slab entries own no memory: they point at a real block and
// share its lock, map count and CPU pointer. The allocators hang off the screen, so zarn_bo_init
// must succeed before the first slab or cache request.
constexpr uint64_t sparse_page_size = 65'536;
// Keeps the page count of a sparse range below 2^31, so that it fits the 32-bit num_va_pages; with
// 64 KiB pages the limit is one page short of 128 TiB.
constexpr uint64_t max_sparse_size = uint64_t(0x7FFFFFFF) * sparse_page_size;
constexpr uint64_t min_dedicated_alignment = 4'096;
constexpr uint32_t small_alignment_limit = 4'096;  // up to this, an alignment above the size becomes the size
constexpr uint32_t cache_timeout_us = 500'000;
constexpr float cache_size_factor = 2.0f;
constexpr unsigned cache_share_of_heaps = 8;
constexpr uint64_t small_visible_heap = uint64_t(128) << 20;  // a visible heap this small is reclaimed first
constexpr uint64_t small_visible_heap_nvidia = uint64_t(256) << 20;
constexpr float priority_default = 0.5f;
constexpr float priority_high = 1.0f;

constexpr uint64_t largest_slab_entry = uint64_t(1) << zarn_max_slab_order;

// Works for alignments that are not powers of two as well: 100 aligned to 64 gives 128. An
// alignment of zero leaves the value as it is instead of dividing by zero.
uint64_t align_up(uint64_t value, uint64_t alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

void destroy_or_cache(zarn_screen* screen, zarn_bo* bo);
void slab_entry_destroy(zarn_screen* screen, zarn_bo* bo);
void sparse_destroy(zarn_screen* screen, zarn_bo* bo);

// ref_release knows nothing of an object's kind and calls through these tables, so each creation
// path has to set the one that matches where the memory came from.
constexpr zarn_bo_ops dedicated_ops{destroy_or_cache};
constexpr zarn_bo_ops slab_ops{slab_entry_destroy};
constexpr zarn_bo_ops sparse_ops{sparse_destroy};

zarn_bo_allocators& allocators(zarn_screen* screen) { return *screen->bo_allocators; }

uint32_t new_unique_id(zarn_screen* screen) { return ++screen->bo_counter; }

const VkMemoryType& memory_type(const zarn_screen* screen, unsigned index) {
  return screen->info.mem_props.memoryTypes[index];
}

// The heap that a slab of this memory type serves.
unsigned heap_of_memory_type(const zarn_screen* screen, unsigned index) {
  const VkMemoryPropertyFlags flags = memory_type(screen, index).propertyFlags;
  const bool local = flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  const bool visible = flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  // The order of the tests matters: a type that is both local and visible has to be caught here,
  // before the plain local test would claim it.
  if (local && visible) return ZARN_HEAP_DEVICE_LOCAL_VISIBLE;
  if (local) return ZARN_HEAP_DEVICE_LOCAL;
  if (flags & VK_MEMORY_PROPERTY_HOST_CACHED_BIT) return ZARN_HEAP_HOST_VISIBLE_CACHED;
  return ZARN_HEAP_HOST_VISIBLE_COHERENT;
}

// The alignment of a slab entry of `size` bytes: a quarter of the power of two that holds a three-quarter entry.
uint64_t entry_alignment(uint64_t size, uint64_t* power) {
  // The smallest slab order is a floor, so a tiny request is treated as filling at least the
  // smallest power-of-two entry.
  const uint64_t p = std::max<uint64_t>(std::bit_ceil(size), uint64_t(1) << zarn_min_slab_order);
  *power = p;
  // With a power of 1024, a size of 700 fits a 768-byte entry. Such entries lie at multiples of
  // 768, which is 3 * 256, so 256 is the most that holds for each of them. A size of 800 needs the
  // full 1024-byte entry and gets 1024.
  return size <= p * 3 / 4 ? p / 4 : p;
}

// The first allocator whose largest entry holds `size`.
bo_slabs* slabs_for(zarn_screen* screen, uint64_t size) {
  // The search relies on the ascending, gapless order ranges that zarn_bo_init gives the
  // allocators. A size above the last range finds none.
  for (bo_slabs& slabs : allocators(screen).slabs)
    if (size <= uint64_t(1) << slabs.max_order()) return &slabs;
  return nullptr;
}

// The cast is valid because create_internal and make_slab store a zarn_bo pointer in the entry's
// untyped buffer field.
zarn_bo* bo_of(buffer_cache_entry* entry) { return static_cast<zarn_bo*>(entry->buffer); }
zarn_bo* bo_of(bo_slab_entry* entry) { return static_cast<zarn_bo*>(entry->buffer); }

// Slabs go before the cache, and small orders before large ones: dropping a slab releases its
// backing block, which is either an entry of a larger allocator or a block that may enter the
// cache, so the later steps can pick it up. A result of zero tells the callers that a retry is
// pointless.
unsigned clean_up(zarn_screen* screen) {
  unsigned freed = 0;
  for (bo_slabs& slabs : allocators(screen).slabs) freed += slabs.reclaim();
  return freed + allocators(screen).cache.release_all();
}

void report_lost(zarn_screen* screen, VkResult result) {
  if (result == VK_ERROR_DEVICE_LOST) zarn_screen_handle_device_lost(screen);
}

// Maps of a block come from any thread (the threaded context maps persistent buffers on the application's, while
// the driver's maps their neighbours): a count above one drops without the lock, the last unmap happens under it,
// so that no map can take up the mapping that it is taking down.
void unmap_real(zarn_screen* screen, zarn_bo* real) {
  std::atomic_ref count(real->dedicated.map_count);
  for (uint32_t seen = count.load(); seen > 1;)
    if (count.compare_exchange_weak(seen, seen - 1)) return;
  std::lock_guard lock(real->lock);
  // Another thread may have mapped the block between the loop above and the lock. If it raised the
  // count from 1 to 2, fetch_sub returns 2 and the mapping stays. Each unmap must pair with a
  // successful map, since a count of zero would wrap here.
  if (count.fetch_sub(1) != 1) return;
  real->dedicated.cpu_ptr = nullptr;
  if (zarn_debug_has(ZARN_DEBUG_MAP)) {
    const uint64_t total = screen->mapped_memory -= real->size;
    log_level(log_severity::error, "VORL", "UNMAP(%lu) TOTAL(%lu)", real->size, total);
  }
  VK_CALL(screen->vk, vkUnmapMemory)(screen->dev, real->memory);
}

// Frees a dedicated block for good: its exports, its mapping and its memory.
void destroy_dedicated(zarn_screen* screen, zarn_bo* bo) {
  const std::unique_ptr<zarn_bo> owned(bo);
  // The GEM handles were opened by zarn_bo_get_kms_handle and are closed here, before the memory
  // goes. A block still marked for the pool skips this step, which is why cache_destroy clears the
  // mark first.
  if (bo->memory && !bo->dedicated.use_reusable_pool) {
    std::lock_guard lock(bo->dedicated.export_lock);
    for (const zarn_bo_export& exported : bo->dedicated.exports) {
      drm_gem_close close{.handle = exported.gem_handle};
      drmIoctl(screen->drm_fd, DRM_IOCTL_GEM_CLOSE, &close);
    }
    bo->dedicated.exports.clear();
  }
  // Persistent mappings may still be counted when the block dies. Forcing the count to 1 makes a
  // single unmap_real call take the mapping down, whether it was 1 or 5. User pointers were not
  // mapped by vkMapMemory, so they are left alone.
  if (!bo->dedicated.is_user_ptr && bo->dedicated.cpu_ptr) {
    bo->dedicated.map_count = 1;
    unmap_real(screen, bo);
  }
  VK_CALL(screen->vk, vkFreeMemory)(screen->dev, bo->memory, nullptr);
}

void destroy_or_cache(zarn_screen* screen, zarn_bo* bo) {
  bo->reads.u = nullptr;
  bo->writes.u = nullptr;
  if (bo->dedicated.use_reusable_pool)
    allocators(screen).cache.add(&bo->cache_entry);
  else
    destroy_dedicated(screen, bo);
}

void slab_entry_destroy(zarn_screen* screen, zarn_bo* bo) {
  if (bo_slabs* slabs = slabs_for(screen, bo->size)) slabs->free(&bo->slab.entry);
}

// The list holds raw pointers, so each backing is taken into a unique_ptr to be deleted; the
// object itself follows when `owned` leaves scope.
void sparse_destroy(zarn_screen* screen, zarn_bo* bo) {
  const std::unique_ptr<zarn_bo> owned(bo);
  for (zarn_sparse_backing* backing : bo->sparse.backings) {
    const std::unique_ptr<zarn_sparse_backing> gone(backing);
    bo->sparse.num_backing_pages -= backing->pages;
  }
}

zarn_bo* create_sparse(zarn_screen* screen, uint64_t size) {
  if (size > max_sparse_size) return nullptr;
  auto owned = std::unique_ptr<zarn_bo>(new (std::nothrow) zarn_bo);
  if (!owned) return nullptr;
  zarn_bo* bo = owned.get();
  bo->screen = screen;
  bo->alignment_log2 = uint8_t(std::countr_zero(sparse_page_size));
  bo->size = size;
  bo->ops = &sparse_ops;
  // Without a sparse heap the object is still created, with a marker in place of a memory type
  // index.
  bo->placement = screen->heap_count[ZARN_HEAP_DEVICE_LOCAL_SPARSE] ? screen->heap_map[ZARN_HEAP_DEVICE_LOCAL_SPARSE][0]
                                                                    : zarn_sparse_no_memory_type;
  bo->usage = ZARN_ALLOC_SPARSE;
  bo->unique_id = new_unique_id(screen);
  // A partial last page counts as a whole one: 65,537 bytes take two pages. Each page gets one
  // entry in commitments.
  bo->sparse.num_va_pages = uint32_t((size + sparse_page_size - 1) / sparse_page_size);
  try {
    bo->sparse.commitments.resize(bo->sparse.num_va_pages);
  } catch (const std::bad_alloc&) {
    // The unique_ptr still owns the object at this point, so a failed resize frees it on return.
    return nullptr;
  }
  return owned.release();
}

zarn_bo* create_internal(zarn_screen* screen, uint64_t size, uint64_t alignment, unsigned memory_type_index,
                         unsigned flags, const void* chain) {
  // Raises the alignment to suit the size: 4096 from 4096 bytes up, and below that the largest
  // power of two within the size, so 3000 bytes get at least 2048. A stricter alignment from the
  // caller stands.
  if (size >= min_dedicated_alignment)
    alignment = std::max(alignment, min_dedicated_alignment);
  else if (size)
    alignment = std::max(alignment, std::bit_floor(size));

  VkMemoryAllocateFlagsInfo address_flags{
      .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO,
      .flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT,
  };
  VkMemoryPriorityAllocateInfoEXT priority{
      .sType = VK_STRUCTURE_TYPE_MEMORY_PRIORITY_ALLOCATE_INFO_EXT,
      .priority = flags & ZARN_ALLOC_NO_SUBALLOC ? priority_high : priority_default,
  };
  // Each structure is put in front of the chain so far, which keeps the caller's own structures at
  // its tail. Both live on this stack frame and need to last only until vkAllocateMemory returns.
  const void* next = chain;
  if (screen->info.have_KHR_buffer_device_address) {
    address_flags.pNext = next;
    next = &address_flags;
  }
  if (screen->info.have_EXT_memory_priority) {
    priority.pNext = next;
    next = &priority;
  }

  VkMemoryAllocateInfo info{
      .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
      .pNext = next,
      .allocationSize = size,
      .memoryTypeIndex = memory_type_index,
  };
  const VkMemoryType& type = memory_type(screen, memory_type_index);
  if (type.propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    // The whole block is mapped at once, so its size is rounded to the map alignment. The heap
    // check below and bo->size use the rounded figure, which may exceed what the caller asked for.
    const uint64_t map_alignment = screen->info.props.limits.minMemoryMapAlignment;
    alignment = std::max<uint64_t>(alignment, map_alignment);
    info.allocationSize = align_up(size, map_alignment);
  }
  const uint64_t heap_size = screen->info.mem_props.memoryHeaps[type.heapIndex].size;
  if (info.allocationSize > heap_size) {
    log_level(log_severity::error, "VORL", "zarn: can't allocate %lu bytes from heap that's only %lu bytes!\n",
              info.allocationSize, heap_size);
    return nullptr;
  }

  auto owned = std::unique_ptr<zarn_bo>(new (std::nothrow) zarn_bo);
  if (!owned) return nullptr;
  const VkResult result = VK_CALL(screen->vk, vkAllocateMemory)(screen->dev, &info, nullptr, &owned->memory);
  // The object was allocated before the memory so that no device memory can leak when the host
  // runs out; here the unique_ptr frees it again.
  if (result != VK_SUCCESS) {
    report_lost(screen, result);
    log_level(log_severity::error, "VORL", "zarn: couldn't allocate memory: heap=%u size=%lu", type.heapIndex, size);
    return nullptr;
  }
  zarn_bo* bo = owned.release();
  // Marks a block for reuse only when its allocation carried no extension structures, counting the
  // two that may be added above. destroy_or_cache reads the mark to decide between caching and
  // freeing.
  if (!next) {
    bo->dedicated.use_reusable_pool = true;
    allocators(screen).cache.entry_init(&bo->cache_entry, bo, memory_type_index);
  }
  bo->screen = screen;
  // An alignment that is not a power of two is rounded up before its logarithm is taken: 3000
  // becomes 4096 and is stored as 12.
  bo->alignment_log2 = uint8_t(std::countr_zero(std::bit_ceil(alignment)));
  bo->size = info.allocationSize;
  bo->ops = &dedicated_ops;
  bo->placement = uint8_t(memory_type_index);
  bo->usage = uint16_t(flags);
  bo->unique_id = new_unique_id(screen);
  return bo;
}

// Whether a visible heap is small enough that slabs should be reclaimed before more is taken from it.
bool small_visible_heap_of(zarn_screen* screen, unsigned memory_type_index) {
  // A device whose visible memory is known to be large skips the size test, and with it the early
  // reclaim in create_from_slab.
  if (screen->large_visible_vram) return false;
  const uint64_t size = screen->info.mem_props.memoryHeaps[memory_type(screen, memory_type_index).heapIndex].size;
  const uint64_t limit =
      zarn_driverid(screen) == VK_DRIVER_ID_NVIDIA_PROPRIETARY ? small_visible_heap_nvidia : small_visible_heap;
  return size <= limit;
}

// A slab entry, or none when the request does not fit a slab; `fits` then says so.
zarn_bo* create_from_slab(zarn_screen* screen, uint64_t size, uint64_t alignment, unsigned heap,
                          unsigned memory_type_index, bool* fits) {
  // A request of 100 bytes aligned to 1024 is treated as 1024 bytes, whose entry is aligned to its
  // own size. Above the limit this would waste too much, so the size stays and the test below
  // decides.
  uint64_t allocation = size < alignment && alignment <= small_alignment_limit ? alignment : size;
  uint64_t power;
  // A three-quarter entry may be aligned too weakly. For 700 bytes aligned to 512, the 768-byte
  // entry guarantees only 256, so the request moves up to the full 1024-byte entry. With an
  // alignment of 8192 even that is not enough, and the request leaves the slabs.
  if (alignment > entry_alignment(allocation, &power)) {
    if (alignment > power) {
      *fits = false;
      return nullptr;
    }
    allocation = power;
  }
  *fits = true;
  bo_slabs* slabs = slabs_for(screen, allocation);
  bool reclaim_all = false;
  // Visible memory is scarce on such a heap, so unused blocks are released before a new slab is
  // taken. The allocator is asked to reclaim everything only when that clean-up freed something.
  if (heap == ZARN_HEAP_DEVICE_LOCAL_VISIBLE && small_visible_heap_of(screen, memory_type_index))
    reclaim_all = clean_up(screen) != 0;
  bo_slab_entry* entry = slabs->alloc(allocation, memory_type_index, reclaim_all);
  // Making a new slab may have failed for lack of memory. One retry follows, and only if the
  // clean-up released something.
  if (!entry) {
    if (!clean_up(screen)) return nullptr;
    entry = slabs->alloc(allocation, memory_type_index, true);
    if (!entry) return nullptr;
  }
  zarn_bo* bo = bo_of(entry);
  bo->reference.reset();  // a recycled entry starts a new life
  bo->size = size;
  // The entry may still carry the usage of its former owner, which must not make the new one look
  // busy.
  bo->reads.u = nullptr;
  bo->writes.u = nullptr;
  bo->unique_id = new_unique_id(screen);
  return bo;
}

// A slab and its entries, each a buffer object of its own on the backing block.
struct zarn_slab : bo_slab {
  // Members are destroyed in reverse order, so the entries go before the reference that keeps
  // their memory alive.
  ref<zarn_bo> backing;
  std::unique_ptr<zarn_bo[]> entries;
};

bo_slab* make_slab(void* owner, unsigned memory_type_index, unsigned entry_size, unsigned group_index) {
  auto* screen = static_cast<zarn_screen*>(owner);
  bo_slabs* slabs = slabs_for(screen, entry_size);
  // Two of the allocator's largest entries fill a slab exactly.
  uint64_t slab_size = uint64_t(2) << slabs->max_order();
  // Three-quarter entries would waste a quarter of such a slab. With a largest entry of 1 MiB and
  // entries of 768 KiB, 2 MiB would hold two; five need 3.75 MiB, so the slab grows to 4 MiB and
  // wastes only 256 KiB.
  if (!std::has_single_bit(entry_size) && uint64_t(entry_size) * 5 > slab_size)
    slab_size = std::bit_ceil(uint64_t(entry_size) * 5);

  auto slab = std::make_unique<zarn_slab>();
  // Aligning the slab to its own size lets entry_alignment hold for the entries, whose offsets are
  // multiples of their size. With no flags set, the backing may itself be an entry of a larger
  // allocator, so this call can recurse into make_slab.
  slab->backing = zarn_bo_create(screen, slab_size, uint32_t(slab_size), heap_of_memory_type(screen, memory_type_index),
                                 0, memory_type_index, nullptr);
  if (!slab->backing) return nullptr;
  const zarn_bo* backing = slab->backing.get();
  // A backing that is an entry has no memory of its own. Taking its real block here keeps the
  // chain one step deep, so mapping an entry does not have to walk through nested slabs.
  zarn_bo* real = backing->memory ? slab->backing.get() : backing->slab.real;
  const unsigned count = unsigned(backing->size / entry_size);
  slab->entries.reset(new (std::nothrow) zarn_bo[count]);
  if (!slab->entries) return nullptr;
  uint64_t power;
  const uint8_t alignment_log2 = uint8_t(std::countr_zero(entry_alignment(entry_size, &power)));
  slab->entry_count = count;
  slab->group_index = group_index;
  slab->entry_size = entry_size;
  slab->free.reserve(count);
  // Runs backwards so that entry 0, at the lowest offset, ends up last in the free list.
  for (unsigned i = count; i-- > 0;) {
    zarn_bo& bo = slab->entries[i];
    bo.screen = screen;
    bo.size = entry_size;
    bo.alignment_log2 = alignment_log2;
    bo.ops = &slab_ops;
    // Offsets count from the start of the real block's memory even when slabs are nested, because
    // the backing's own offset is included.
    bo.offset = backing->offset + uint64_t(i) * entry_size;
    bo.slab.real = real;
    bo.placement = real->placement;
    bo.slab.entry = {slab.get(), &bo};
    slab->free.push_back(&bo.slab.entry);
  }
  return slab.release();
}

// The cast back to zarn_slab makes the deletion cover the entries and the backing reference, which
// the base type does not know.
void drop_slab(void*, bo_slab* base) { const std::unique_ptr<zarn_slab> slab(static_cast<zarn_slab*>(base)); }

// slab_entry_destroy leaves the usage of a freed entry in place, so this still answers for the
// work that last read or wrote it.
bool slab_entry_can_reclaim(void* owner, bo_slab_entry* entry) {
  return zarn_bo_usage_check_completion(static_cast<zarn_screen*>(owner), bo_of(entry));
}

void cache_destroy(void* owner, buffer_cache_entry* entry) {
  zarn_bo* bo = bo_of(entry);
  bo->dedicated.use_reusable_pool = false;  // for good now
  destroy_dedicated(static_cast<zarn_screen*>(owner), bo);
}

bool cache_can_reclaim(void* owner, buffer_cache_entry* entry) {
  return zarn_bo_usage_check_completion(static_cast<zarn_screen*>(owner), bo_of(entry));
}

buffer_cache_info cache_info(const buffer_cache_entry* entry) {
  const auto* bo = static_cast<const zarn_bo*>(entry->buffer);
  return {bo->size, bo->alignment_log2, bo->usage};
}

// A new buffer object with the one reference that its caller adopts, or none.
zarn_bo* create_counted(zarn_screen* screen, uint64_t size, uint32_t alignment, unsigned heap, unsigned flags,
                        unsigned memory_type_index, const void* chain) {
  // Sparse requests leave first, before the size tests: they commit no memory here, and the
  // alignment and memory type of the request are ignored.
  if (heap == ZARN_HEAP_DEVICE_LOCAL_SPARSE || (flags & ZARN_ALLOC_SPARSE)) return create_sparse(screen, size);

  uint64_t align = alignment;
  const bool visible = heap == ZARN_HEAP_DEVICE_LOCAL_VISIBLE;
  const uint64_t map_alignment = screen->info.props.limits.minMemoryMapAlignment;
  if (!(flags & ZARN_ALLOC_NO_SUBALLOC)) {
    // The chain is used only for new memory: a slab entry or a cached block ignores it. A caller
    // that depends on its chain has to pass ZARN_ALLOC_NO_SUBALLOC.
    if (size <= largest_slab_entry && heap < ZARN_HEAP_COUNT) {
      bool fits = false;
      zarn_bo* bo = create_from_slab(screen, size, align, heap, memory_type_index, &fits);
      // `fits` stays true when the slabs ran out of memory, so a null result ends the request
      // here; create_from_slab has already cleaned up and retried. Only a request with too strict
      // an alignment goes on to the cache.
      if (fits) return bo;
    }
  }
  if (visible) {
    // The rounding comes before the cache lookup so that the size asked for follows the same rule
    // as the sizes that create_internal records for visible blocks.
    size = align_up(size, map_alignment);
    align = align_up(align, map_alignment);
  }
  if (!(flags & ZARN_ALLOC_NO_SUBALLOC)) {
    if (buffer_cache_entry* entry = allocators(screen).cache.reclaim(size, uint32_t(align), 0, memory_type_index)) {
      zarn_bo* bo = bo_of(entry);
      bo->reference.reset();  // a cached block starts a new life
      bo->reads.u = nullptr;
      bo->writes.u = nullptr;
      return bo;
    }
  }
  zarn_bo* bo = create_internal(screen, size, align, memory_type_index, flags, chain);
  // The first failure may be due to memory held by idle slabs and cached blocks, so one more
  // attempt follows if releasing them freed something.
  if (!bo && clean_up(screen)) bo = create_internal(screen, size, align, memory_type_index, flags, chain);
  return bo;
}

}  // namespace

ref<zarn_bo> zarn_bo_create(zarn_screen* screen, uint64_t size, uint32_t alignment, unsigned heap, unsigned flags,
                            unsigned memory_type_index, const void* chain) {
  // The new object already counts one reference, so it is adopted; acquiring it as well would keep
  // it from ever being destroyed. Failure yields an empty ref, which callers must test.
  return ref<zarn_bo>::adopt(create_counted(screen, size, alignment, heap, flags, memory_type_index, chain));
}

void ref_acquire(const zarn_bo* bo) { bo->reference.acquire(); }

// The last reference hands the object to its kind's destroy, which frees, caches or recycles it.
void ref_release(const zarn_bo* bo) {
  if (bo->reference.release()) bo->ops->destroy(bo->screen, const_cast<zarn_bo*>(bo));
}

void* zarn_bo_map(zarn_screen* screen, zarn_bo* bo) {
  // Serves dedicated blocks and slab entries. A sparse object has neither memory nor a real block
  // set by create_sparse, so it must not come here.
  zarn_bo* real = bo->memory ? bo : bo->slab.real;
  const uint64_t offset = bo->memory ? 0 : bo->offset - real->offset;
  // A mapping that is counted stays until its count drops to zero, which takes the lock.
  std::atomic_ref count(real->dedicated.map_count);
  for (uint32_t seen = count.load(); seen > 0;)
    if (count.compare_exchange_weak(seen, seen + 1))
      return static_cast<char*>(std::atomic_ref(real->dedicated.cpu_ptr).load(std::memory_order_acquire)) + offset;
  std::lock_guard lock(real->lock);
  // Another thread may have mapped the block while this one waited for the lock; then the pointer
  // is reused and only the count rises.
  if (!real->dedicated.cpu_ptr) {
    void* pointer = nullptr;
    const VkResult result = VK_CALL(screen->vk, vkMapMemory)(screen->dev, real->memory, 0, real->size, 0, &pointer);
    if (result != VK_SUCCESS) {
      zarn_log_vk_failure("vkMapMemory", result);
      // The count has not been raised yet, so a caller that gets null must not call zarn_bo_unmap.
      return nullptr;
    }
    if (zarn_debug_has(ZARN_DEBUG_MAP)) {
      const uint64_t total = screen->mapped_memory += real->size;
      log_level(log_severity::error, "VORL", "NEW MAP(%lu) TOTAL(%lu)", real->size, total);
    }
    // The pointer is published before the count rises below, so a thread on the lock-free path
    // that sees a count above zero finds the mapping ready.
    std::atomic_ref(real->dedicated.cpu_ptr).store(pointer, std::memory_order_release);
  }
  count.fetch_add(1);
  return static_cast<char*>(real->dedicated.cpu_ptr) + offset;
}

void zarn_bo_unmap(zarn_screen* screen, zarn_bo* bo) { unmap_real(screen, bo->memory ? bo : bo->slab.real); }

// Locks the block that holds the memory, so entries of one slab exclude each other. The first map
// and the last unmap of that block take the same lock and wait while the caller holds it.
std::unique_lock<simple_mutex> zarn_bo_lock_memory(zarn_bo* bo) {
  return std::unique_lock((bo->memory ? bo : bo->slab.real)->lock);
}

bool zarn_bo_get_kms_handle(zarn_screen* screen, zarn_bo* bo, int fd, uint32_t* handle) {
  std::lock_guard lock(bo->dedicated.export_lock);
  // Asking again for a known descriptor returns the recorded handle, so destroy_dedicated closes
  // each recorded import once.
  for (const zarn_bo_export& exported : bo->dedicated.exports)
    if (exported.fd == fd) {
      *handle = exported.gem_handle;
      return true;
    }
  uint32_t gem = 0;
  if (drmPrimeFDToHandle(screen->drm_fd, fd, &gem) != 0) {
    log_level(log_severity::error, "VORL", "zarn: failed drmPrimeFDToHandle %s", std::strerror(errno));
    return false;
  }
  try {
    bo->dedicated.exports.push_back({fd, gem});
  } catch (const std::bad_alloc&) {
    return false;
  }
  *handle = gem;
  return true;
}

// Both usages have to be complete: finished writes alone do not make memory reusable while it is
// still being read.
bool zarn_bo_usage_check_completion(zarn_screen* screen, zarn_bo* bo) {
  return zarn_screen_usage_check_completion(screen, bo->reads.u) &&
         zarn_screen_usage_check_completion(screen, bo->writes.u);
}

bool zarn_bo_init(zarn_screen* screen) {
  screen->bo_allocators.reset(new (std::nothrow) zarn_bo_allocators);
  zarn_bo_allocators* owned = screen->bo_allocators.get();
  if (!owned) return false;
  const VkPhysicalDeviceMemoryProperties& memory = screen->info.mem_props;
  // Heaps of 8 GiB and 16 GiB add up to 24 GiB, of which the cache is given an eighth, 3 GiB.
  uint64_t heap_total = 0;
  for (uint32_t i = 0; i < memory.memoryHeapCount; i++) heap_total += memory.memoryHeaps[i].size;
  owned->cache.init(memory.memoryTypeCount, cache_timeout_us, cache_size_factor, 0, heap_total / cache_share_of_heaps,
                    {screen, cache_destroy, cache_can_reclaim, cache_info});
  unsigned first = zarn_min_slab_order;
  for (bo_slabs& slabs : owned->slabs) {
    // Each allocator continues where the one before it ended, with the last one capped at the
    // largest order. Starting at order 8 with four orders each, the ranges would be 8 to 11, then
    // 12 to 15.
    const unsigned last = std::min(first + zarn_slab_orders_per_allocator - 1, zarn_max_slab_order);
    if (!slabs.init(first, last, memory.memoryTypeCount, true, {screen, slab_entry_can_reclaim, make_slab, drop_slab}))
      return false;
    first = last + 1;
  }
  return true;
}

void zarn_bo_deinit(zarn_screen* screen) {
  // Allows a call on a screen whose allocators were not created. The slabs below are closed from
  // small orders to large, because a small slab may be backed by an entry of a larger allocator.
  if (!screen->bo_allocators) return;
  // Slabs hand their backing blocks to the cache as they go, so it stays reachable until both are empty.
  for (bo_slabs& slabs : screen->bo_allocators->slabs) slabs.fini();
  screen->bo_allocators->cache.release_all();
  screen->bo_allocators.reset();
}

}  // namespace brelind
