// The vertices that a display list is given between glBegin and glEnd, collected in one layout until something else
// is recorded, the layout must change, or the store is full; then they become a vertex list of the list. An open
// primitive that is cut goes on in the next vertex list, which begins with the vertices that it still needs.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "gl/main/dlist/vertex_list.h"

namespace brelind {

class vbo_save_context {
 public:
  // `compile` receives each vertex list, in order; it may drop it.
  using compile_fn = void (*)(gl_context& ctx, std::unique_ptr<vertex_list> list);
  vbo_save_context(gl_context& ctx, compile_fn compile) : ctx_(ctx), compile_(compile) {}
  vbo_save_context(const vbo_save_context&) = delete;

  // At glNewList: nothing is known of the values current when the list will be called.
  void begin_list();

  // A glBegin whose vertices are stored here, and its glEnd. `arrays` are those that an array draw reads; none for
  // the primitives of glBegin/glEnd and glRect. A draw sets no current values, so its vertices go into vertex lists
  // of their own, shared only with draws that read the same arrays, which would otherwise take values that the
  // draws before them left behind.
  void begin_primitive(vorl_prim mode, std::optional<uint32_t> arrays = std::nullopt);
  void end_primitive();
  // glPrimitiveRestartNV: the open primitive ends, and another of its mode begins.
  void restart_primitive();
  bool is_open() const { return open_; }
  // Vertices or primitives wait to become a vertex list.
  bool has_pending() const { return !prims_.empty(); }

  // Compiles what is stored, an open primitive included, which replay then leaves open for the commands after it.
  // The layout starts afresh.
  void flush();

  // Whether something stored here needs the list to be replayed by re-issuing its vertices.
  bool needs_loopback() const { return needs_loopback_; }

  // A value that the list gives outside glBegin/glEnd, which vertices that lack the attribute can take.
  void note_list_value(unsigned attrib, const attrib_value& value);
  // After a command that may change current values in ways that only replay knows.
  void forget_list_values();

  // The attribute store step: the position completes a vertex.
  template <class T, size_t N>
  [[gnu::always_inline]] void store(unsigned attrib, const std::array<T, N>& value) {
    if (given_[attrib] != attrib_format_of<T, N>) [[unlikely]]
      fit(attrib, attrib_format_of<T, N>);
    __builtin_memcpy(&current_[layout_.offsets[attrib]], value.data(), sizeof value);
    if (attrib == VERT_ATTRIB_POS) emit();
  }

  // The bytes of vertices beyond which an open primitive is cut, unless it is one that is never cut.
  void set_limit(size_t bytes) { limit_words_ = bytes / sizeof(attrib_word); }

 private:
  void fit(unsigned attrib, attrib_format format);
  void upgrade(unsigned attrib, attrib_format format);
  [[gnu::always_inline]] void emit() {
    if ((size_t{count_ + 1} * layout_.words > capacity_ || out_of_memory_) && !make_room()) [[unlikely]]
      return;
    __builtin_memcpy(&buffer_[size_t{count_} * layout_.words], current_.data(), layout_.words * sizeof(attrib_word));
    ++count_;
  }
  bool make_room();
  bool reserve(size_t words);
  void wrap_primitive();
  void put_back_carried();
  void compile();
  void copy_to_current();
  attrib_value fill_for(unsigned attrib, attrib_format format, bool& unknown) const;

  gl_context& ctx_;
  const compile_fn compile_;

  vertex_layout layout_;
  std::array<attrib_format, VBO_ATTRIB_MAX> given_{};  // the format of the last call, within the layout's
  // With room for a value at an attribute's old place, which memory running out can leave it at.
  alignas(16) std::array<attrib_word, MAX_VERTEX_WORDS + MAX_ATTRIB_WORDS> current_{};

  std::unique_ptr<attrib_word[]> buffer_;
  size_t capacity_ = 0;  // words
  size_t limit_words_ = (size_t{1} << 20) / sizeof(attrib_word);
  uint32_t count_ = 0;
  std::vector<vbo_prim> prims_;
  bool open_ = false;

  // The tail of a cut primitive, in the layout of the list that cut it, until the store takes it back.
  std::vector<attrib_word> carried_;
  vertex_layout carried_layout_;
  uint32_t carried_count_ = 0;
  uint32_t wrap_count_ = 0;  // of the vertices stored, those that were carried
  std::vector<unset_attrib> unset_;

  // What the list has made current so far, outside glBegin/glEnd or in vertex lists before.
  std::array<attrib_value, VBO_ATTRIB_MAX> list_values_{};
  uint64_t list_known_ = 0;

  std::optional<uint32_t> draw_arrays_;  // of the vertices stored, when they come from array draws
  bool needs_loopback_ = false;
  bool out_of_memory_ = false;  // the vertices of the rest of the list are dropped

  list_buffer list_buffer_;  // survives from list to list
};

}  // namespace brelind
