// Bitmap allocators of integer IDs. They always hand out the lowest free ID, which applications can see in GL object
// names. Growth throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

#include "util/containers/bitset.h"
#include "util/function_ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

// For IDs that stay small. It is a range of the IDs in use, and takes no lock.
class util_idalloc {
 public:
  util_idalloc() = default;
  explicit util_idalloc(uint32_t initial_ids) : words_(bitset_word_count(initial_ids)) {}

  uint32_t alloc();
  // The first of `count` consecutive IDs. More than one start at a multiple of 32.
  uint32_t alloc_range(uint32_t count);
  // Takes a particular ID, whether free or not.
  void reserve(uint32_t id);
  // An ID that was never handed out is ignored.
  void free(uint32_t id);
  bool exists(uint32_t id) const;

  bitset_iterator begin() const { return bitset_iterator(std::span(words_).first(used_words_)); }
  bitset_iterator::sentinel end() const { return {}; }

 private:
  friend class util_idalloc_sparse;

  // Where the next `count` IDs would go, which may lie beyond the bitmap.
  uint64_t find_free(uint32_t count);
  void take(uint32_t first, uint32_t count);

  std::vector<bitset_word> words_;
  uint32_t used_words_ = 0;        // every word from this one on is zero
  uint32_t lowest_free_word_ = 0;  // every word below this one is full
};

// Safe on any thread. It never hands out ID 0.
class util_idalloc_mt {
 public:
  util_idalloc_mt() { ids_.reserve(0); }

  uint32_t alloc();
  void free(uint32_t id);

 private:
  static constexpr uint32_t initial_ids = 1 << 16;

  simple_mutex mutex_;
  util_idalloc ids_{initial_ids};
};

// Covers all 32-bit IDs in separate segments, so that reserving a huge one stays cheap. It takes no lock.
class util_idalloc_sparse {
 public:
  // These print a message and give 0 when no ID is left. A range never spans segments.
  uint32_t alloc();
  uint32_t alloc_range(uint32_t count);

  void reserve(uint32_t id);
  void free(uint32_t id);
  bool exists(uint32_t id) const;

  // In increasing order. The visitor may free the ID that it is given, but not take any.
  void for_each(function_ref<void(uint32_t id)> visit) const;

 private:
  static constexpr uint32_t segment_count = 1024;
  static constexpr uint32_t segment_ids = 1 << 22;

  util_idalloc& segment(uint32_t index);
  std::optional<uint32_t> take_first_fit(uint32_t count);

  std::vector<util_idalloc> segments_;  // up to the highest one touched
};

}  // namespace brelind
