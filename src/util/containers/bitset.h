// Sets of small integers stored as bits: `bitset<N>` inline, `dynamic_bitset` on the heap and `bitset_view` over
// words owned elsewhere. Unlike std::bitset they work in constant expressions, expose their words and are ranges
// of their set indices: `for (unsigned slot : used_slots)`.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/numeric/bits.h"

namespace brelind {

using bitset_word = uint32_t;
inline constexpr unsigned bitset_word_bits = bits_in<bitset_word>;

// 32 bits need one word and 33 need two; 0 bits need none.
constexpr size_t bitset_word_count(size_t bit_count) { return div_round_up(bit_count, bitset_word_bits); }

// Visits set indices in increasing order. Changes to the word being visited are not seen.
class bitset_iterator {
 public:
  // The end holds no position; comparing with it only asks whether bits remain.
  struct sentinel {};

  constexpr explicit bitset_iterator(std::span<const bitset_word> words)
      : words_(words), remaining_(words.empty() ? 0 : words[0]) {
    skip_empty_words();
  }

  // With `word_` 1 and 0b1000 remaining this gives 32 + 3 = 35. It must not be used at the end,
  // where no bit is left.
  constexpr unsigned operator*() const { return word_ * bitset_word_bits + unsigned(std::countr_zero(remaining_)); }
  constexpr bitset_iterator& operator++() {
    // Clears the lowest set bit: 0b1100 becomes 0b1000.
    remaining_ &= remaining_ - 1;
    skip_empty_words();
    return *this;
  }
  constexpr bool operator==(sentinel) const { return remaining_ == 0; }

 private:
  // Stops at a word with a set bit, or with `remaining_` still 0 after the last word, which is the
  // end state. Empty words are thus passed in one step each.
  constexpr void skip_empty_words() {
    while (remaining_ == 0 && ++word_ < words_.size()) remaining_ = words_[word_];
  }

  // Refers to the set's words, so the set must outlive the iterator and must not be resized
  // meanwhile.
  std::span<const bitset_word> words_;
  // A copy of the current word without the bits already visited. Later words are read on arrival,
  // so changes to them do show.
  bitset_word remaining_;
  unsigned word_ = 0;
};

// The operations of every bitset, on top of `Set::words()`. Both sets of a binary operation have the same size.
template <typename Set>
class bitset_operations {
 public:
  // The index must be below the set's size. Bits of the last word beyond the size have to stay
  // clear, since counting, comparing and iterating look at whole words.
  constexpr bool test(size_t index) const { return data()[index / bitset_word_bits] & bit_of(index); }
  constexpr bool operator[](size_t index) const { return test(index); }
  constexpr void set(size_t index) { data()[index / bitset_word_bits] |= bit_of(index); }
  constexpr void set(size_t index, bool value) { value ? set(index) : reset(index); }
  constexpr void reset(size_t index) { data()[index / bitset_word_bits] &= ~bit_of(index); }
  constexpr void reset() {
    for (bitset_word& word : data()) word = 0;
  }

  // A count of 0 changes nothing.
  constexpr void set_range(size_t first, size_t count) {
    visit_range(first, count, [&](size_t word, bitset_word mask) { data()[word] |= mask; });
  }
  constexpr void reset_range(size_t first, size_t count) {
    visit_range(first, count, [&](size_t word, bitset_word mask) { data()[word] &= ~mask; });
  }
  constexpr bool any_in_range(size_t first, size_t count) const {
    bitset_word found = 0;
    visit_range(first, count, [&](size_t word, bitset_word mask) { found |= data()[word] & mask; });
    return found != 0;
  }

  constexpr bool none() const { return begin() == end(); }
  constexpr bool any() const { return !none(); }
  // Goes through all words on each call; the number is not stored.
  constexpr unsigned count() const {
    unsigned total = 0;
    for (bitset_word word : data()) total += unsigned(std::popcount(word));
    return total;
  }
  constexpr std::optional<unsigned> find_first() const { return any() ? std::optional(*begin()) : std::nullopt; }

  // One more than the highest set index; 0 for an empty set.
  constexpr unsigned bit_width() const {
    // Searches from the top word down. If 35 is the highest index, word 1 holds bit 3 as its
    // highest, which gives 32 + 4 = 36.
    for (size_t word = data().size(); word-- > 0;)
      if (data()[word]) return unsigned(word * bitset_word_bits + std::bit_width(data()[word]));
    return 0;
  }

  // Adds the members of `other` and tells whether any was new, which is what a data-flow fixed point asks.
  constexpr bool merge(const Set& other) {
    bitset_word added = 0;
    combine(other, [&](bitset_word mine, bitset_word theirs) {
      // Compares with the old word, before combine() stores the union. With 0b0011 here and 0b0110
      // there, 0b0100 is new.
      added |= theirs & ~mine;
      return mine | theirs;
    });
    return added != 0;
  }
  constexpr Set& subtract(const Set& other) {
    return combine(other, [](bitset_word mine, bitset_word theirs) { return mine & ~theirs; });
  }
  constexpr Set& operator|=(const Set& other) {
    return combine(other, [](bitset_word mine, bitset_word theirs) { return mine | theirs; });
  }
  constexpr Set& operator&=(const Set& other) {
    return combine(other, [](bitset_word mine, bitset_word theirs) { return mine & theirs; });
  }
  // Stops at the first word with a common bit. `other` needs at least as many words as this set.
  constexpr bool intersects(const Set& other) const {
    for (size_t word = 0; word < data().size(); ++word)
      if (data()[word] & other.words()[word]) return true;
    return false;
  }
  friend constexpr bool operator==(const Set& a, const Set& b) {
    // Sizes are compared in words, so dynamic sets of 33 and 64 bits with the same members are
    // equal.
    if (a.words().size() != b.words().size()) return false;
    for (size_t word = 0; word < a.words().size(); ++word)
      if (a.words()[word] != b.words()[word]) return false;
    return true;
  }

  constexpr bitset_iterator begin() const { return bitset_iterator(data()); }
  constexpr bitset_iterator::sentinel end() const { return {}; }

 private:
  // `Set` must be the class that derives from this base, or the cast is invalid.
  constexpr std::span<bitset_word> data() { return static_cast<Set&>(*this).words(); }
  constexpr std::span<const bitset_word> data() const { return static_cast<const Set&>(*this).words(); }

  constexpr bitset_word bit_of(size_t index) const {
    assert(index / bitset_word_bits < data().size());
    return bit(index % bitset_word_bits);
  }

  // Splits a range at word borders and calls `visit` with a word index and a mask. For first 30
  // and count 5 it visits word 0 with bits 30 and 31, then word 1 with bits 0 to 2.
  constexpr void visit_range(size_t first, size_t count, auto visit) const {
    assert(bitset_word_count(first + count) <= data().size());
    while (count > 0) {
      const unsigned offset = first % bitset_word_bits;
      // Compares before narrowing, so a count too large for unsigned is not cut off. The result
      // lies between 1 and 32, which makes the loop advance.
      const unsigned taken = count < bitset_word_bits - offset ? unsigned(count) : bitset_word_bits - offset;
      visit(first / bitset_word_bits, bit_range(offset, taken));
      first += taken;
      count -= taken;
    }
  }

  // Stores `operation(mine, theirs)` word by word and returns the set itself, so that calls can be
  // chained.
  constexpr Set& combine(const Set& other, auto operation) {
    const std::span<bitset_word> mine = data();
    const std::span<const bitset_word> theirs = other.words();
    assert(mine.size() == theirs.size());
    for (size_t word = 0; word < mine.size(); ++word) mine[word] = operation(mine[word], theirs[word]);
    return static_cast<Set&>(*this);
  }
};

// Trivially copyable, and empty when zero-filled.
template <size_t Size>
class bitset : public bitset_operations<bitset<Size>> {
 public:
  static constexpr size_t size() { return Size; }
  constexpr std::span<bitset_word> words() { return words_; }
  constexpr std::span<const bitset_word> words() const { return words_; }

  // `a` is taken by value, so the operands stay unchanged.
  friend constexpr bitset operator|(bitset a, const bitset& b) { return a |= b; }
  friend constexpr bitset operator&(bitset a, const bitset& b) { return a &= b; }

 private:
  bitset_word words_[bitset_word_count(Size)] = {};
};

class dynamic_bitset : public bitset_operations<dynamic_bitset> {
 public:
  dynamic_bitset() = default;
  // The vector fills its words with zero, so a new set is empty.
  explicit dynamic_bitset(size_t size) : words_(bitset_word_count(size)), size_(size) {}

  size_t size() const { return size_; }
  std::span<bitset_word> words() { return words_; }
  std::span<const bitset_word> words() const { return words_; }

  // Indices that come into range start clear.
  void resize(size_t size) {
    // Has to come before the words shrink, while the range is still inside them. Going from 40 to
    // 35 keeps both words, and without the clearing, indices 35 to 39 could reappear on a return
    // to 40.
    if (size < size_) reset_range(size, size_ - size);
    words_.resize(bitset_word_count(size));
    size_ = size;
  }

 private:
  std::vector<bitset_word> words_;
  size_t size_ = 0;
};

// Copying a view does not copy the bits.
class bitset_view : public bitset_operations<bitset_view> {
 public:
  // A view without words reads as an empty set.
  constexpr bitset_view() = default;
  constexpr explicit bitset_view(std::span<bitset_word> words) : words_(words) {}

  // Constness applies to the view and not to the bits, so a const view still gives out writable
  // words.
  constexpr std::span<bitset_word> words() const { return words_; }

 private:
  // Not owned; the storage must outlive every copy of the view.
  std::span<bitset_word> words_;
};

}  // namespace brelind
