// A first-fit allocator of offsets that, unlike `vma_heap`, remembers its blocks, so that one can be freed by its
// offset alone. It manages the arena of executable memory, and takes no lock.
#pragma once

#include <cstdint>
#include <optional>

#include "util/containers/hash_table.h"
#include "util/memory/vma_heap.h"

namespace brelind {

class range_heap {
 public:
  range_heap(uint32_t offset, uint32_t size) : space_(offset, size, vma_heap::direction::lowest_first) {}

  // The offset of a new block at or above `start_search`; none when the size is 0 or nothing fits.
  std::optional<uint32_t> alloc(uint32_t size, unsigned align_log2, uint32_t start_search = 0);

  // The size of the allocated block that starts at `offset`.
  std::optional<uint32_t> find(uint32_t offset) const;

  // False, and nothing changes, when no allocated block starts there.
  bool free(uint32_t offset);

 private:
  vma_heap space_;
  hash_table<uint32_t, uint32_t> block_sizes_;
};

}  // namespace brelind
