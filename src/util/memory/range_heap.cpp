/*
 * Pairs a heap of free space with a table from each block's offset to its size. Both must change
 * together, or a later free would return the wrong range.
 */
#include "util/memory/range_heap.h"

#include "util/numeric/bits.h"

namespace brelind {

std::optional<uint32_t> range_heap::alloc(uint32_t size, unsigned align_log2, uint32_t start_search) {
  // The alignment arrives as an exponent: 4 means multiples of 16.
  const std::optional offset = size > 0 ? space_.alloc(size, bit64(align_log2), start_search) : std::nullopt;
  if (!offset) return std::nullopt;
  return block_sizes_.insert(uint32_t(*offset), size).key;
}

std::optional<uint32_t> range_heap::find(uint32_t offset) const {
  const auto* block = block_sizes_.search(offset);
  return block ? std::optional(block->data) : std::nullopt;
}

bool range_heap::free(uint32_t offset) {
  // The size must be read before its entry is removed. An unknown offset leaves the space alone.
  if (const std::optional size = find(offset)) space_.free(offset, *size);
  return block_sizes_.remove_key(offset);
}

}  // namespace brelind
