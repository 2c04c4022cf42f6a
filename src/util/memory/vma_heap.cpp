/*
 * Keeps free ranges in a map ordered by offset. Allocation walks it from the end that the
 * direction names and cuts the range from the first hole that fits, leaving up to two smaller
 * holes. Freeing inserts a hole and merges it with its neighbours, so adjacent holes never
 * persist.
 */
#include "util/memory/vma_heap.h"

#include <algorithm>
#include <cassert>

namespace brelind {

vma_heap::vma_heap(uint64_t start, uint64_t size, direction order) : order_(order) {
  if (size > 0) free(start, size);
}

std::optional<uint64_t> vma_heap::alloc(uint64_t size, uint64_t alignment, uint64_t floor) {
  assert(size > 0 && alignment > 0);
  if (order_ == direction::lowest_first) {
    for (auto hole = holes_.begin(); hole != holes_.end(); ++hole)
      if (const std::optional offset = alloc_in(hole, size, alignment, floor)) return offset;
  } else {
    for (auto hole = holes_.end(); hole != holes_.begin();)
      if (const std::optional offset = alloc_in(--hole, size, alignment, floor)) return offset;
  }
  return std::nullopt;
}

std::optional<uint64_t> vma_heap::alloc_in(hole_map::iterator hole, uint64_t size, uint64_t alignment, uint64_t floor) {
  const auto [start, hole_size] = *hole;
  if (hole_size < size) return std::nullopt;

  // The bounds of the offset. A candidate that wraps around falls outside them.
  const uint64_t lowest = std::max(start, floor), highest = start + (hole_size - size);
  // Size 30 in a hole of 100 at 0, aligned to 16: highest is 70, lowered to 64. Upwards, a lowest
  // of 10 aligned to 8 becomes 16.
  const uint64_t offset = order_ == direction::lowest_first ? lowest + (alignment - lowest % alignment) % alignment
                                                            : highest - highest % alignment;
  if (offset < lowest || offset > highest) return std::nullopt;

  if (offset < highest) holes_.emplace(offset + size, highest - offset);
  if (offset > start)
    hole->second = offset - start;
  else
    holes_.erase(hole);
  free_size_ -= size;
  return offset;
}

void vma_heap::free(uint64_t offset, uint64_t size) {
  assert(size > 0 && !holes_.contains(offset));
  const auto absorb_next = [this](hole_map::iterator low) {
    const auto high = std::next(low);
    if (high == holes_.end()) return;
    assert(low->second <= high->first - low->first);
    // A sum that wraps to 0 belongs to a hole ending at 2^64, which has no successor.
    if (low->first + low->second != high->first) return;
    low->second += high->second;
    holes_.erase(high);
  };
  const auto hole = holes_.emplace(offset, size).first;
  free_size_ += size;
  absorb_next(hole);
  // Merging upwards first lets the previous hole absorb the combined one.
  if (hole != holes_.begin()) absorb_next(std::prev(hole));
}

}  // namespace brelind
