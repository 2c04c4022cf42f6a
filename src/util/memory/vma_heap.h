// Hands out ranges of a 64-bit address or offset space that it never touches itself, first fit from either end.
// It remembers only the holes, so the caller gives the size again when freeing. It takes no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace brelind {

class vma_heap {
 public:
  enum class direction { lowest_first, highest_first };

  // The space may end exactly at 2^64.
  vma_heap(uint64_t start, uint64_t size, direction order = direction::highest_first);

  // `size` and `alignment` are positive; the alignment need not be a power of two. Nothing below `floor` is used.
  std::optional<uint64_t> alloc(uint64_t size, uint64_t alignment, uint64_t floor = 0);
  void free(uint64_t offset, uint64_t size);

  uint64_t free_size() const { return free_size_; }

 private:
  using hole_map = std::map<uint64_t, uint64_t>;

  std::optional<uint64_t> alloc_in(hole_map::iterator hole, uint64_t size, uint64_t alignment, uint64_t floor);

  hole_map holes_;  // size by offset; no two touch
  uint64_t free_size_ = 0;
  direction order_;
};

}  // namespace brelind
