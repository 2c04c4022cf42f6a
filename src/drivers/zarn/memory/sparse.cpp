// Committing and decommitting the pages of sparse buffers and images: backing pages come from blocks of up to 8 MiB,
// each bind is queued on the sparse queue and chained on the previous one, and the batch waits on the last.

#include "drivers/zarn/memory/sparse.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/interface/state.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// Gives the pages of sparse buffers and images backing memory and takes it away again.
// zarn_bo_commit locks the queue and the bo and hands the box to a commit_call, which takes one of
// three paths: buffer pages, image pages or mip tails. Pages come from zarn_sparse_backing_alloc,
// binds go out through queue_bind, and the bo's commitments table records which backing page
// stands behind a virtual page. The semaphore of one bind becomes the wait of the next, so binds
// take effect in the order they were queued.
constexpr uint64_t page_size = ZARN_SPARSE_BUFFER_PAGE_SIZE;
constexpr uint64_t max_backing_size = uint64_t(8) << 20;
constexpr unsigned backing_share = 16;  // a backing block is at most this fraction of its resource
constexpr uint32_t first_ranges = 4;
constexpr unsigned image_binds_per_queueing = 50;

uint32_t pages_for(uint64_t bytes) { return uint32_t((bytes + page_size - 1) / page_size); }

uint32_t div_up(uint32_t value, uint32_t divisor) { return (value + divisor - 1) / divisor; }

void leak_message() { print_message(message_stream::standard_error, "zarn: leaking sparse backing memory\n"); }

// The memory and offset that a page of a backing block binds: a slab entry lies inside its real block.
VkDeviceMemory memory_of(const zarn_bo* bo) { return bo->memory ? bo->memory : bo->slab.real->memory; }
uint64_t memory_offset(const zarn_bo* bo, uint32_t page) {
  return uint64_t(page) * page_size + (bo->memory ? 0 : bo->offset);
}

// Adds the semaphores to a bind that the caller has described and submits it. The caller must hold
// the queue lock, as Vulkan wants one thread at a time on a queue. The returned semaphore is the
// caller's to keep; on failure it is destroyed here and null comes back.
VkSemaphore queue_bind(zarn_screen* screen, VkBindSparseInfo& info, VkSemaphore wait) {
  VkSemaphore signal = zarn_create_semaphore(screen);
  if (!signal) return VK_NULL_HANDLE;
  info.sType = VK_STRUCTURE_TYPE_BIND_SPARSE_INFO;
  info.waitSemaphoreCount = wait ? 1 : 0;
  info.pWaitSemaphores = &wait;
  info.signalSemaphoreCount = 1;
  info.pSignalSemaphores = &signal;
  const VkResult result = VK_CALL(screen->vk, vkQueueBindSparse)(screen->sparse_queue, 1, &info, VK_NULL_HANDLE);
  if (result == VK_SUCCESS) return signal;
  if (result == VK_ERROR_DEVICE_LOST) zarn_screen_handle_device_lost(screen);
  zarn_log_vk_failure("vkQueueBindSparse", result);
  VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, signal, nullptr);
  return VK_NULL_HANDLE;
}

// Without `commit` the memory stays a null handle, which in Vulkan unbinds the range, and
// `backing` is not touched, so it may be null.
VkSparseMemoryBind memory_bind(uint64_t offset, uint64_t size, const zarn_bo* backing, uint32_t page, bool commit) {
  VkSparseMemoryBind bind{.resourceOffset = offset, .size = size};
  if (commit) {
    bind.memory = memory_of(backing);
    bind.memoryOffset = memory_offset(backing, page);
  }
  return bind;
}

// The commit state that one call carries through its binds.
struct commit_call {
  zarn_context* ctx;
  zarn_screen* screen;
  zarn_resource* res;
  zarn_bo* bo;
  // What the next bind waits on: first the caller's semaphore, then that of the latest bind.
  VkSemaphore current;

  // A semaphore produced by a bind: the batch recycles it, and the next bind waits on it.
  void chain(VkSemaphore semaphore) {
    ctx->bs->tracked_semaphores.push_back(semaphore);
    current = semaphore;
  }
  // The page must be below num_va_pages, which is not tested here. For a mip tail the entry names
  // the first run alone, enough for this test.
  bool committed(uint32_t page) const { return bo->sparse.commitments[page].backing != nullptr; }
  // Keeps the block of freed pages alive until the batch has run, then gives the pages back.
  bool release(zarn_sparse_backing* backing, uint32_t page, uint32_t count) {
    // Taken before the free, which deletes the backing, and with it this reference, once all of
    // the block's pages are free.
    ctx->bs->freed_sparse_backing_bos.emplace_back(backing->bo);
    if (zarn_sparse_backing_free(screen, bo, backing, page, count)) return true;
    leak_message();
    return false;
  }

  bool commit_buffer(const pipe_box& box, bool commit);
  bool commit_image(unsigned level, const pipe_box& box, bool commit);
  bool commit_mip_tails(const pipe_box& box, bool commit);
  bool commit_mip_tail(uint32_t page, uint32_t layer);
  bool decommit_mip_tail(uint32_t page, uint32_t layer);
};

// Committing fills the gaps of unbacked pages and skips the backed ones, so a range may be
// committed twice. Decommitting unbinds the range with one bind and then gives the pages back. If
// a commit fails halfway, the pages already bound stay committed.
bool commit_call::commit_buffer(const pipe_box& box, bool commit) {
  // The page count comes from the width alone, so x must lie on a page boundary for the pages to
  // cover the box. A partial last page counts as a whole one.
  const uint32_t first = uint32_t(box.x / page_size);
  const uint32_t end = std::min<uint32_t>(first + pages_for(uint64_t(box.width)), bo->sparse.num_va_pages);
  if (commit) {
    for (uint32_t p = first; p < end;) {
      if (committed(p)) {
        p++;
        continue;
      }
      uint32_t q = p;
      while (q < end && !committed(q)) q++;
      while (p < q) {
        // The allocator may grant fewer pages than asked, hence the loop: a gap of 10 pages
        // granted as 6 and 4 takes two binds, the second waiting on the first.
        uint32_t start = 0, granted = q - p;
        zarn_sparse_backing* backing = zarn_sparse_backing_alloc(screen, bo, &start, &granted);
        if (!backing) return false;
        const VkSemaphore semaphore = zarn_sparse_bind_buffer(screen, res, backing->bo.get(), start, p * page_size,
                                                              granted * page_size, true, current);
        if (!semaphore) {
          zarn_sparse_backing_free(screen, bo, backing, start, granted);
          current = VK_NULL_HANDLE;
          return false;
        }
        chain(semaphore);
        for (uint32_t i = 0; i < granted; i++) bo->sparse.commitments[p + i] = {backing, start + i};
        p += granted;
      }
    }
    return true;
  }

  uint32_t p = first;
  while (p < end && !committed(p)) p++;
  if (p == end) return true;
  // Queued before the pages are released, so that the allocator cannot hand them out ahead of
  // their unbind. Unbacked pages in the range are unbound too, which changes nothing for them.
  const VkSemaphore semaphore =
      zarn_sparse_bind_buffer(screen, res, nullptr, 0, first * page_size, (end - first) * page_size, false, current);
  if (!semaphore) {
    current = VK_NULL_HANDLE;
    return false;
  }
  chain(semaphore);
  bool result = true;
  while (p < end) {
    zarn_sparse_commitment& start = bo->sparse.commitments[p];
    if (!start.backing) {
      p++;
      continue;
    }
    // Copied out, as the loop below clears the entry that `start` refers to.
    zarn_sparse_backing* backing = start.backing;
    const uint32_t backing_page = start.page;
    uint32_t count = 0;
    // One run is consecutive pages of one block: entries A4, A5, A6, B0 give back three pages of A
    // from page 4, then one page of B.
    while (p + count < end && bo->sparse.commitments[p + count].backing == backing &&
           bo->sparse.commitments[p + count].page == backing_page + count)
      bo->sparse.commitments[p + count++] = {};
    result &= release(backing, backing_page, count);
    p += count;
  }
  return result;
}

// Where a layer's mip tail lies in the image's opaque memory.
uint64_t mip_tail_offset(const VkSparseImageMemoryRequirements& req, uint32_t layer) {
  return req.imageMipTailOffset + uint64_t(layer) * req.imageMipTailStride;
}

// The whole mip tail of the layer is backed, however many pages it takes.
bool commit_call::commit_mip_tail(uint32_t page, uint32_t layer) {
  const VkSparseImageMemoryRequirements& req = res->sparse_requirements;
  std::vector<std::vector<zarn_sparse_tail_run>>& tails = bo->sparse.mip_tails;
  try {
    if (tails.size() <= layer) tails.resize(layer + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const uint32_t needed = pages_for(req.imageMipTailSize);
  if (!needed) return true;  // a tail without memory of its own: nothing to back
  std::vector<zarn_sparse_tail_run> runs;
  for (uint32_t done = 0; done < needed;) {
    uint32_t start = 0, granted = needed - done;
    zarn_sparse_backing* backing = zarn_sparse_backing_alloc(screen, bo, &start, &granted);
    const uint64_t offset = done * page_size;
    // The last bind ends with the tail, not with the page: a tail of 2.5 pages takes 3 pages and
    // binds 2.5.
    const VkSemaphore semaphore =
        backing ? zarn_sparse_bind_miptail(screen, res, backing->bo.get(), start, mip_tail_offset(req, layer) + offset,
                                           std::min<uint64_t>(granted * page_size, req.imageMipTailSize - offset), true,
                                           current)
                : VK_NULL_HANDLE;
    if (!semaphore) {
      if (backing) zarn_sparse_backing_free(screen, bo, backing, start, granted);
      for (const auto& run : runs)
        if (!zarn_sparse_backing_free(screen, bo, run.backing, run.page, run.count)) leak_message();
      if (backing) current = VK_NULL_HANDLE;
      return false;
    }
    chain(semaphore);
    runs.push_back({backing, start, granted});
    done += granted;
  }
  tails[layer] = std::move(runs);
  res->obj->miptail_commits++;
  bo->sparse.commitments[page] = {tails[layer].front().backing, tails[layer].front().page};
  return true;
}

bool commit_call::decommit_mip_tail(uint32_t page, uint32_t layer) {
  bo->sparse.commitments[page] = {};
  res->obj->miptail_commits--;
  const VkSparseImageMemoryRequirements& req = res->sparse_requirements;
  const VkSemaphore semaphore = zarn_sparse_bind_miptail(screen, res, nullptr, 0, mip_tail_offset(req, layer),
                                                         req.imageMipTailSize, false, current);
  if (semaphore) chain(semaphore);
  bool result = semaphore != VK_NULL_HANDLE;
  for (const auto& run : bo->sparse.mip_tails[layer]) result &= release(run.backing, run.page, run.count);
  bo->sparse.mip_tails[layer].clear();
  return result;
}

// Page numbering of a sparse image: level by level, then one page for each mip tail.
struct image_pages {
  uint32_t gw, gh, gd;
  uint32_t mip_tail_level;
  const zarn_resource* res;

  bool is_array() const { return res->array_size > 1; }
  // An array's layers have a tail each unless the format has one for the whole image.
  uint32_t mip_tails() const {
    const bool single = res->sparse_requirements.formatProperties.flags & VK_SPARSE_IMAGE_FORMAT_SINGLE_MIPTAIL_BIT;
    return is_array() && !single ? res->array_size : 1;
  }
  uint32_t width(unsigned level) const { return std::max(res->width0 >> level, 1u); }
  uint32_t height(unsigned level) const { return std::max(uint32_t(res->height0) >> level, 1u); }
  uint32_t depth(unsigned level) const {
    return is_array() ? res->array_size : std::max(uint32_t(res->depth0) >> level, 1u);
  }
  uint32_t across(unsigned level) const { return div_up(width(level), gw); }
  uint32_t down(unsigned level) const { return div_up(height(level), gh); }
  uint32_t level_pages(unsigned level) const { return across(level) * down(level) * div_up(depth(level), gd); }
  // Levels from the tail on add nothing, so the mip tail pages follow the last full level. A
  // 512x512 image of one layer with 128x128 granules and a tail from level 2 has 16 pages in level
  // 0 and 4 in level 1: level 1 starts at page 16, and the tail is page 20.
  uint32_t level_offset(unsigned level) const {
    uint32_t offset = 0;
    for (unsigned l = 0; l < std::min(level, mip_tail_level); l++) offset += level_pages(l);
    return offset;
  }
  uint32_t mip_tail_page(uint32_t layer) const { return level_offset(mip_tail_level) + layer; }
};

// Each tail that the box reaches: the layers it covers, or the one tail of the image.
bool commit_call::commit_mip_tails(const pipe_box& box, bool commit) {
  const VkSparseImageMemoryRequirements& req = res->sparse_requirements;
  const VkExtent3D granule = req.formatProperties.imageGranularity;
  const image_pages pages{granule.width, granule.height, granule.depth, req.imageMipTailFirstLod, res};
  const uint32_t tails = pages.mip_tails();
  const uint32_t first = tails > 1 ? uint32_t(box.z) : 0;
  const uint32_t end = tails > 1 ? std::min(uint32_t(box.z + box.depth), tails) : 1;
  for (uint32_t layer = first; layer < end; layer++) {
    const uint32_t page = pages.mip_tail_page(layer);
    if (page >= bo->sparse.num_va_pages) return false;
    // A tail already in the wanted state is left alone; committing it again would replace its list
    // of runs and lose their pages.
    if (committed(page) == commit) continue;
    if (!(commit ? commit_mip_tail(page, layer) : decommit_mip_tail(page, layer))) return false;
  }
  return true;
}

// Levels in the mip tail are not bound page by page and go to commit_mip_tails. For the others the
// box's x, y and z must be multiples of the granule, since page numbers round them down while bind
// offsets use them as they are.
bool commit_call::commit_image(unsigned level, const pipe_box& box, bool commit) {
  const VkSparseImageMemoryRequirements& req = res->sparse_requirements;
  const VkExtent3D granule = req.formatProperties.imageGranularity;
  // Requirements that the device never gave have no page size to count pages by.
  if (!granule.width || !granule.height || !granule.depth) return false;
  const image_pages pages{granule.width, granule.height, granule.depth, req.imageMipTailFirstLod, res};
  if (level >= pages.mip_tail_level) return commit_mip_tails(box, commit);

  const uint32_t nw = div_up(box.width, pages.gw), nh = div_up(box.height, pages.gh), nd = div_up(box.depth, pages.gd);
  // The last page along an axis covers what is left of the box: a width of 300 with a granule of
  // 128 gives 128, 128 and 44.
  const auto extent = [](uint32_t index, uint32_t count, uint32_t size, uint32_t granule) {
    const uint32_t rest = size % granule;
    return index + 1 == count && rest ? rest : granule;
  };
  const uint32_t first = pages.level_offset(level);
  const uint32_t across = pages.across(level), down = pages.down(level);
  const bool cube = pipe_target_is_cube(res->target);
  std::vector<VkSparseImageMemoryBind> binds;
  std::vector<uint32_t> granted;  // the virtual pages of the pending commits, given back if they cannot be queued
  binds.reserve(image_binds_per_queueing);

  const auto queue_pending = [&] {
    if (binds.empty()) return true;
    const VkSemaphore semaphore = zarn_sparse_bind_image(screen, res, binds.data(), uint32_t(binds.size()), current);
    if (!semaphore) {
      // Nothing of them is bound: their pages are neither committed nor taken.
      for (const uint32_t page : granted) {
        zarn_sparse_commitment& commitment = bo->sparse.commitments[page];
        if (!zarn_sparse_backing_free(screen, bo, commitment.backing, commitment.page, 1)) leak_message();
        commitment = {};
      }
      current = VK_NULL_HANDLE;
      return false;
    }
    chain(semaphore);
    binds.clear();
    granted.clear();
    return true;
  };

  for (uint32_t d = 0; d < nd; d++)
    for (uint32_t h = 0; h < nh; h++)
      for (uint32_t w = 0; w < nw; w++) {
        // Pages run along x, then y, then z or layers. With 4 pages across, 2 down and a granule
        // of 128x128x1, the box corner (128, 128, 1) of level 0 is page 4 * (2 * 1 + 1) + 1 = 13.
        const uint32_t page =
            first + across * (down * (d + box.z / pages.gd) + box.y / pages.gh + h) + box.x / pages.gw + w;
        if (page >= bo->sparse.num_va_pages || committed(page) == commit) continue;
        VkSparseImageMemoryBind bind{};
        bind.subresource = {req.formatProperties.aspectMask, level, 0};
        bind.offset = {int32_t(box.x + w * pages.gw), int32_t(box.y + h * pages.gh), int32_t(box.z + d * pages.gd)};
        bind.extent = {extent(w, nw, box.width, pages.gw), extent(h, nh, box.height, pages.gh),
                       cube && d + 1 == nd ? pages.gd : extent(d, nd, box.depth, pages.gd)};
        // An array's layer is named by the subresource, so the z offset is zero.
        if (pages.is_array()) {
          bind.offset.z = 0;
          bind.subresource.arrayLayer = box.z + d * pages.gd;
        }
        if (commit) {
          uint32_t start = 0, one = 1;
          zarn_sparse_backing* backing = zarn_sparse_backing_alloc(screen, bo, &start, &one);
          if (!backing) {
            // The pages collected so far are already recorded as committed, so their binds must be
            // queued, or the records undone, before leaving.
            queue_pending();
            return false;
          }
          bind.memory = memory_of(backing->bo.get());
          bind.memoryOffset = memory_offset(backing->bo.get(), start);
          bo->sparse.commitments[page] = {backing, start};
          granted.push_back(page);
        } else {
          bo->sparse.commitments[page] = {};  // its backing page stays reserved until the image goes
        }
        binds.push_back(bind);
        // Bounds the size of a submission: 120 pages go out as 50, 50 and, at the end, 20.
        if (binds.size() == image_binds_per_queueing && !queue_pending()) return false;
      }
  return queue_pending();
}

}  // namespace

// `offset` must be below the buffer's width, or the subtraction wraps. The size is cut at the
// buffer's end: in a buffer of 2.5 pages, binding the third covers half a page.
VkSemaphore zarn_sparse_bind_buffer(zarn_screen* screen, zarn_resource* res, zarn_bo* backing, uint32_t backing_page,
                                    uint64_t offset, uint64_t size, bool commit, VkSemaphore wait) {
  const zarn_resource_object* obj = res->obj.get();
  const VkSparseMemoryBind bind =
      memory_bind(offset, std::min<uint64_t>(size, res->width0 - offset), backing, backing_page, commit);
  // The storage-texel buffer gets the same bind in the same submission, so both keep showing the
  // same memory.
  VkSparseBufferMemoryBindInfo buffers[2] = {{obj->buffer, 1, &bind}, {obj->storage_buffer, 1, &bind}};
  VkBindSparseInfo info{.bufferBindCount = obj->storage_buffer ? 2u : 1u, .pBufferBinds = buffers};
  return queue_bind(screen, info, wait);
}

VkSemaphore zarn_sparse_bind_image(zarn_screen* screen, zarn_resource* res, const VkSparseImageMemoryBind* binds,
                                   uint32_t count, VkSemaphore wait) {
  const VkSparseImageMemoryBindInfo image{res->obj->image, count, binds};
  VkBindSparseInfo info{.imageBindCount = 1, .pImageBinds = &image};
  return queue_bind(screen, info, wait);
}

// A mip tail is bound as a byte range of the image's opaque memory, not by texel coordinates. The
// size is used as given, so the caller cuts it at the tail's end.
VkSemaphore zarn_sparse_bind_miptail(zarn_screen* screen, zarn_resource* res, zarn_bo* backing, uint32_t backing_page,
                                     uint64_t offset, uint64_t size, bool commit, VkSemaphore wait) {
  const VkSparseMemoryBind bind = memory_bind(offset, size, backing, backing_page, commit);
  const VkSparseImageOpaqueMemoryBindInfo opaque{res->obj->image, 1, &bind};
  VkBindSparseInfo info{.imageOpaqueBindCount = 1, .pImageOpaqueBinds = &opaque};
  return queue_bind(screen, info, wait);
}

// Takes up to `*pages` consecutive pages from one block and returns that block, with the first
// page in `*start` and the number granted in `*pages`. A new block is made when none has a free
// page; null means that this failed.
zarn_sparse_backing* zarn_sparse_backing_alloc(zarn_screen* screen, zarn_bo* bo, uint32_t* start, uint32_t* pages) {
  const uint32_t wanted = *pages;
  zarn_sparse_backing* best = nullptr;
  size_t best_range = 0;
  uint32_t best_size = 0;
  for (zarn_sparse_backing* backing : bo->sparse.backings)
    for (size_t i = 0; i < backing->free_ranges.size(); i++) {
      const uint32_t size = backing->free_ranges[i].end - backing->free_ranges[i].begin;
      // A range too small gives way to a larger one, and one too large to a smaller one; an exact
      // fit stays. For 4 pages, free ranges of 2, 8 and 5 are picked in turn, and 4 of the 5 are
      // granted.
      if ((best_size < wanted && size > best_size) || (best_size > wanted && size < best_size)) {
        best = backing;
        best_range = i;
        best_size = size;
      }
    }

  if (!best) {
    const uint64_t used = uint64_t(bo->sparse.num_backing_pages) * page_size;
    // The cap is also what the resource still lacks, and the floor is one page. The first block of
    // a 64 MiB resource is 4 MiB, that of a 1 GiB one 8 MiB.
    const uint64_t size = std::max(
        std::min({bo->size / backing_share, max_backing_size, bo->size > used ? bo->size - used : 0}), page_size);
    auto owned = std::unique_ptr<zarn_sparse_backing>(new (std::nothrow) zarn_sparse_backing);
    if (!owned) return nullptr;
    zarn_sparse_backing* backing = owned.get();
    backing->bo = zarn_bo_create(screen, size, uint32_t(page_size), ZARN_HEAP_DEVICE_LOCAL, 0,
                                 screen->heap_map[ZARN_HEAP_DEVICE_LOCAL][0], nullptr);
    if (!backing->bo) return nullptr;
    backing->pages = uint32_t(backing->bo->size / page_size);
    try {
      backing->free_ranges.reserve(first_ranges);
      backing->free_ranges.push_back({0, backing->pages});
      bo->sparse.backings.insert(bo->sparse.backings.begin(), backing);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    owned.release();  // the object's list of backings owns it now
    bo->sparse.num_backing_pages += backing->pages;
    best = backing;
    best_range = 0;
  }

  // Pages leave from the front, which keeps the ranges sorted by their begins, as the search in
  // zarn_sparse_backing_free needs.
  zarn_sparse_range& range = best->free_ranges[best_range];
  *start = range.begin;
  *pages = std::min(wanted, range.end - range.begin);
  range.begin += *pages;
  if (range.begin == range.end) best->free_ranges.erase(best->free_ranges.begin() + ptrdiff_t(best_range));
  return best;
}

// Returns pages to the block's sorted free ranges, joining neighbours. They must have been granted
// and not yet freed, which is not tested. False means that no memory was left to record the range,
// so the pages stay out of use. After true the block may be gone, and `backing` with it.
bool zarn_sparse_backing_free(zarn_screen* screen, zarn_bo* bo, zarn_sparse_backing* backing, uint32_t start,
                              uint32_t pages) {
  std::vector<zarn_sparse_range>& ranges = backing->free_ranges;
  const uint32_t end = start + pages;
  auto next = std::lower_bound(ranges.begin(), ranges.end(), start,
                               [](const zarn_sparse_range& range, uint32_t page) { return range.begin < page; });
  // With [0, 4) and [8, 12) free, freeing 4 to 8 extends the first range to 8, then to 12, and
  // erases the second.
  if (next != ranges.begin() && std::prev(next)->end == start) {
    auto previous = std::prev(next);
    previous->end = end;
    if (next != ranges.end() && next->begin == end) {
      previous->end = next->end;
      ranges.erase(next);
    }
  } else if (next != ranges.end() && next->begin == end) {
    next->begin = start;
  } else {
    try {
      ranges.insert(next, {start, end});
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // A block with all its pages free is given up. Its bo can live on through the reference that
  // `release` gave the batch.
  if (ranges.size() == 1 && ranges[0].begin == 0 && ranges[0].end == backing->pages) {
    bo->sparse.num_backing_pages -= backing->pages;
    std::erase(bo->sparse.backings, backing);
    const std::unique_ptr<zarn_sparse_backing> gone(backing);
  }
  return true;
}

// `*semaphore` is what the first bind waits on, null for nothing, and receives the end of the
// chain, on failure too. A call that finds nothing to change leaves it as it was. `level` is
// ignored for buffers.
bool zarn_bo_commit(zarn_context* ctx, zarn_resource* res, unsigned level, const pipe_box* box, bool commit,
                    VkSemaphore* semaphore) {
  zarn_screen* screen = zarn_screen_of(ctx->screen);
  zarn_bo* bo = res->obj->bo.get();
  // Held across the whole call, as the binds go straight to the sparse queue. Code that takes both
  // locks must take this one first, or two threads could block each other.
  std::lock_guard queue_lock(screen->queue_lock);
  std::lock_guard bo_lock(bo->lock);
  commit_call call{ctx, screen, res, bo, *semaphore};
  const bool result =
      res->target == PIPE_BUFFER ? call.commit_buffer(*box, commit) : call.commit_image(level, *box, commit);
  *semaphore = call.current;
  return result;
}

}  // namespace brelind
