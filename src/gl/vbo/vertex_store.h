// Builds vertices from attribute commands, for immediate mode and for display lists alike.
// The inline steps are the hottest path of both. What happens when they do not suffice is up to the owner.
#pragma once

#include <memory>

#include "gl/vbo/vertex_layout.h"

namespace brelind {

// There is always room for one more vertex, except between an `emit` that reports otherwise and the owner's response.
class vertex_store {
 public:
  vertex_store() { data_ = next_ = first_vertices_.data(); }
  vertex_store(const vertex_store&) = delete;

  const vertex_layout& layout() const { return layout_; }
  uint32_t count() const { return count_; }
  size_t capacity_bytes() const { return capacity_ * sizeof(attrib_word); }
  const attrib_word* vertex(uint32_t index) const { return data_ + size_t{index} * layout_.words; }
  // What the next vertex gets, apart from its position.
  const attrib_word* current() const { return current_.data(); }
  attrib_word* current(unsigned attrib) { return &current_[layout_.offsets[attrib]]; }

  // Whether the attribute was last given in this format, and so can simply be overwritten.
  bool is_ready_for(unsigned attrib, attrib_format format) const { return last_given_[attrib] == format; }
  // Makes it so, if the layout has room for it.
  void prepare(unsigned attrib, attrib_format format);

  template <class T, size_t N>
  void set(unsigned attrib, const std::array<T, N>& value) {
    __builtin_memcpy(current(attrib), value.data(), sizeof value);
  }

  // The layout must have room for the position. False when the store is now full.
  template <class T, size_t N>
  [[nodiscard, gnu::always_inline]] bool emit(const std::array<T, N>& position) {
    const unsigned nonpos_words = layout_.nonpos_words, words = layout_.words;
    attrib_word* const vertex = next_;
    next_ = vertex + words;
    // Whole chunks are cheaper than exact lengths; the excess is overwritten or lands in the slack.
    for (unsigned i = 0; i < nonpos_words; i += chunk_words) {
      __builtin_memcpy(vertex + i, &current_[i], chunk_words * sizeof(attrib_word));
      asm("");  // keeps the loop from becoming a call of memcpy
    }
    std::array<T, 4> padded{0, 0, 0, 1};
    for (size_t i = 0; i < N; ++i) padded[i] = position[i];
    __builtin_memcpy(vertex + nonpos_words, &padded, sizeof padded);
    return ++count_ < limit_;
  }
  [[nodiscard]] bool emit_copy(uint32_t index);

  // Gives the attribute room for `format` in every vertex. Those that lack it get `fill`, as does the current one.
  // False when memory has run out: the vertices are then lost, but the layout is the new one.
  [[nodiscard]] bool widen(unsigned attrib, attrib_format format, const attrib_value& fill);
  // Doubles the capacity, to at least `minimum_bytes`. False when memory has run out, and the vertices are lost.
  [[nodiscard]] bool grow(size_t minimum_bytes);

  void keep_last(uint32_t count);
  void truncate(uint32_t count);
  // Empties the store and its layout.
  void reset();

 private:
  static constexpr unsigned chunk_words = 4, slack_words = MAX_ATTRIB_WORDS;

  bool reserve(size_t words);

  attrib_word* next_;
  uint32_t count_ = 0, limit_ = 0;
  vertex_layout layout_;
  // The words beyond these formats hold their defaults.
  std::array<attrib_format, VBO_ATTRIB_MAX> last_given_{};
  alignas(16) std::array<attrib_word, MAX_VERTEX_WORDS + chunk_words> current_{};

  attrib_word* data_;
  size_t capacity_ = MAX_VERTEX_WORDS;  // words, without the slack
  std::unique_ptr<attrib_word[]> heap_;
  // Until the first allocation, so that a vertex has somewhere to go whatever fails.
  std::array<attrib_word, MAX_VERTEX_WORDS + slack_words> first_vertices_;
};

}  // namespace brelind
