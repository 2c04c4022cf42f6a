/*
 * Manages the memory and layout behind a growing array of vertices. The write position and the
 * vertex limit derive from the buffer, its capacity, the layout and the count, so widen, grow,
 * keep_last and reset all end in truncate, which computes both again. When memory runs out the
 * vertices are dropped, but the old buffer stays in use.
 */
#include "gl/vbo/vertex_store.h"

#include <algorithm>
#include <cstring>

namespace brelind {

// A value of 3 words in a slot of 4 gets its last word reset here, so that later calls of set need
// to write only three.
void vertex_store::prepare(unsigned attrib, attrib_format format) {
  const attrib_words& defaults = default_attrib_words[unsigned(format.type)];
  for (unsigned word = format.words; word < layout_.formats[attrib].words; ++word)
    current(attrib)[word] = defaults[word];
  last_given_[attrib] = format;
}

bool vertex_store::emit_copy(uint32_t index) {
  next_ = std::copy_n(vertex(index), layout_.words, next_);
  return ++count_ < limit_;
}

bool vertex_store::widen(unsigned attrib, attrib_format format, const attrib_value& fill) {
  // The vertices that are there keep all the components that they were given.
  if (count_ && !layout_.has(attrib) && fill.format.type == format.type)
    format.words = std::max(format.words, fill.format.words);
  vertex_layout widened = layout_;
  widened.set_format(attrib, format);

  // This has to precede the change of layout_, by which reserve measures the vertices it copies.
  // The extra one keeps room for the next vertex.
  const bool fits = reserve((size_t{count_} + 1) * widened.words);
  if (!fits) count_ = 0;
  convert_vertices(data_, count_, layout_, widened, fill);
  convert_vertices(current_.data(), 1, layout_, widened, fill);
  layout_ = widened;
  last_given_[attrib] = format;
  truncate(count_);
  return fits;
}

bool vertex_store::grow(size_t minimum_bytes) {
  const bool grown = reserve(std::max(2 * capacity_, minimum_bytes / sizeof(attrib_word)));
  truncate(grown ? count_ : 0);
  return grown;
}

bool vertex_store::reserve(size_t words) {
  // Offsets into a store must fit the 32 bits that drivers have for them.
  constexpr size_t max_words = INT32_MAX / sizeof(attrib_word);
  if (words <= capacity_) return true;
  if (words > max_words) return false;
  std::unique_ptr<attrib_word[]> larger(new (std::nothrow) attrib_word[words + slack_words]);
  if (!larger) return false;
  std::copy_n(data_, size_t{count_} * layout_.words, larger.get());
  heap_ = std::move(larger);
  data_ = heap_.get();
  capacity_ = words;
  return true;
}

void vertex_store::keep_last(uint32_t count) {
  // The two ranges overlap when more than half is kept, such as 3 vertices of 4.
  std::memmove(data_, vertex(count_ - count), size_t{count} * layout_.words * sizeof(attrib_word));
  truncate(count);
}

void vertex_store::truncate(uint32_t count) {
  count_ = count;
  next_ = data_ + size_t{count} * layout_.words;
  limit_ = layout_.words ? capacity_ / layout_.words : 0;
}

void vertex_store::reset() {
  layout_ = {};
  last_given_ = {};
  truncate(0);
}

}  // namespace brelind
