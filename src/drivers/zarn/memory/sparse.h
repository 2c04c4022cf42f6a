// Sparse buffers and images: their 64 KiB pages are backed by device memory only once committed. Each sparse buffer
// object keeps a commitment per virtual page and the backing blocks that the pages come from, reused best-fit.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/zarn/vulkan/vk_declarations.h"
#include "util/memory/ref.h"

namespace brelind {

struct pipe_box;
struct zarn_bo;
void ref_acquire(const zarn_bo* bo);
void ref_release(const zarn_bo* bo);
struct zarn_context;
struct zarn_resource;
struct zarn_screen;

inline constexpr uint64_t ZARN_SPARSE_BUFFER_PAGE_SIZE = 65'536;

// Pages [begin, end) of a backing block that no virtual page uses.
struct zarn_sparse_range {
  uint32_t begin = 0;
  uint32_t end = 0;
};

struct zarn_sparse_backing {
  ref<zarn_bo> bo;
  uint32_t pages = 0;
  std::vector<zarn_sparse_range> free_ranges;  // sorted, never overlapping or adjacent
};

// Commits or decommits the pages under `box` of `level`. `semaphore` is the batch's sparse semaphore: the binds wait
// on it, and it becomes the last one they signal (none after a failed bind).
bool zarn_bo_commit(zarn_context* ctx, zarn_resource* res, unsigned level, const pipe_box* box, bool commit,
                    VkSemaphore* semaphore);

// Up to `*pages` consecutive backing pages, from an existing block or a new one; `*pages` becomes what was granted.
zarn_sparse_backing* zarn_sparse_backing_alloc(zarn_screen* screen, zarn_bo* bo, uint32_t* start, uint32_t* pages);
// Gives pages back; a block that is wholly free goes. False only when the range list cannot grow.
bool zarn_sparse_backing_free(zarn_screen* screen, zarn_bo* bo, zarn_sparse_backing* backing, uint32_t start,
                              uint32_t pages);

// Queue one bind on the sparse queue, waiting on `wait` when given; the new semaphore that it signals, or none.
VkSemaphore zarn_sparse_bind_buffer(zarn_screen* screen, zarn_resource* res, zarn_bo* backing, uint32_t backing_page,
                                    uint64_t offset, uint64_t size, bool commit, VkSemaphore wait);
VkSemaphore zarn_sparse_bind_image(zarn_screen* screen, zarn_resource* res, const VkSparseImageMemoryBind* binds,
                                   uint32_t count, VkSemaphore wait);
VkSemaphore zarn_sparse_bind_miptail(zarn_screen* screen, zarn_resource* res, zarn_bo* backing, uint32_t backing_page,
                                     uint64_t offset, uint64_t size, bool commit, VkSemaphore wait);

}  // namespace brelind
