/*
 * Finds free IDs by scanning a bitmap from a remembered word, then marks them by setting bits. The
 * basic allocator does the work: `find_free` only proposes a place, and `take` must follow to
 * claim it and grow the bitmap. The locked variant wraps each call in a mutex, and the sparse one
 * splits an ID into a segment index and an ID within that segment.
 */
#include "util/memory/idalloc.h"

#include <algorithm>

#include "util/debug/log.h"

namespace brelind {

uint64_t util_idalloc::find_free(uint32_t count) {
  while (lowest_free_word_ < used_words_ && words_[lowest_free_word_] == ~bitset_word{0}) ++lowest_free_word_;
  // Full words below `used_words_` have been skipped, so this word has a free bit or lies past the
  // last used one, where all bits are free.
  uint64_t base = lowest_free_word_;
  if (count == 1) return base * bitset_word_bits + (base < used_words_ ? std::countr_one(words_[base]) : 0);

  // Slides a window of wholly free words: a word with any bit set restarts it just behind. With
  // words {full, 0, partly used} and a count of 40, which needs two words, base goes from 1 to 3
  // and the range starts at 96.
  for (uint64_t word = base; word < used_words_ && word < base + bitset_word_count(count); ++word)
    if (words_[word] != 0) base = word + 1;
  return base * bitset_word_bits;
}

void util_idalloc::take(uint32_t first, uint32_t count) {
  // Added as size_t, so that a range ending at the top of the 32-bit IDs does not wrap to a small
  // size.
  const size_t needed = bitset_word_count(size_t(first) + count);
  if (needed > words_.size()) words_.resize(std::max(needed, words_.size() * 2));
  bitset_view(words_).set_range(first, count);
  used_words_ = std::max(used_words_, uint32_t(needed));
}

uint32_t util_idalloc::alloc() { return alloc_range(1); }

uint32_t util_idalloc::alloc_range(uint32_t count) {
  const auto first = uint32_t(find_free(count));
  take(first, count);
  return first;
}

void util_idalloc::reserve(uint32_t id) { take(id, 1); }

void util_idalloc::free(uint32_t id) {
  // Also keeps an ID beyond the bitmap from indexing outside `words_`.
  if (!exists(id)) return;
  bitset_view(words_).reset(id);
  // Words below the lowest free one are full, so the trimming that follows cannot take
  // `used_words_` below it.
  lowest_free_word_ = std::min(lowest_free_word_, id / bitset_word_bits);
  while (used_words_ > 0 && words_[used_words_ - 1] == 0) --used_words_;
}

bool util_idalloc::exists(uint32_t id) const {
  return id / bitset_word_bits < used_words_ && (words_[id / bitset_word_bits] & bit(id % bitset_word_bits));
}

uint32_t util_idalloc_mt::alloc() {
  std::lock_guard guard(mutex_);
  return ids_.alloc();
}

void util_idalloc_mt::free(uint32_t id) {
  // The constructor reserved 0; releasing it would let `alloc` hand it out.
  if (id == 0) return;
  std::lock_guard guard(mutex_);
  ids_.free(id);
}

util_idalloc& util_idalloc_sparse::segment(uint32_t index) {
  // Growing may move the segments, so a reference from an earlier call must not be kept across
  // this one.
  if (index >= segments_.size()) segments_.resize(index + 1);
  return segments_[index];
}

std::optional<uint32_t> util_idalloc_sparse::take_first_fit(uint32_t count) {
  for (uint32_t index = 0; index < segment_count && count <= segment_ids; ++index) {
    const uint64_t first = segment(index).find_free(count);
    // A full segment proposes 4194304, its own size, and so fails this test even for one ID. The
    // search then moves on, creating the next segment if needed.
    if (first + count > segment_ids) continue;
    segment(index).take(uint32_t(first), count);
    return uint32_t(index * segment_ids + first);
  }
  return std::nullopt;
}

uint32_t util_idalloc_sparse::alloc() {
  const std::optional id = take_first_fit(1);
  if (!id) debug_printf("vorl: util_idalloc_sparse_alloc: all 2^32 IDs are used, this shouldn't happen\n");
  // A fresh allocator also gives 0 as its first ID, so 0 signals failure only to callers that have
  // reserved it.
  return id.value_or(0);
}

uint32_t util_idalloc_sparse::alloc_range(uint32_t count) {
  const std::optional id = take_first_fit(count);
  if (!id) debug_printf("vorl: util_idalloc_sparse_alloc_range: can't find a free consecutive range of IDs\n");
  return id.value_or(0);
}

void util_idalloc_sparse::reserve(uint32_t id) { segment(id / segment_ids).reserve(id % segment_ids); }

void util_idalloc_sparse::free(uint32_t id) {
  // Checking first means that freeing an unknown ID creates no segment.
  if (exists(id)) segments_[id / segment_ids].free(id % segment_ids);
}

bool util_idalloc_sparse::exists(uint32_t id) const {
  return id / segment_ids < segments_.size() && segments_[id / segment_ids].exists(id % segment_ids);
}

// Freeing only clears bits in place, while taking an ID could reallocate the words being iterated.
void util_idalloc_sparse::for_each(function_ref<void(uint32_t)> visit) const {
  for (uint32_t index = 0; index < segments_.size(); ++index)
    for (uint32_t id : segments_[index]) visit(index * segment_ids + id);
}

}  // namespace brelind
