// The vertices of recorded glBegin/glEnd pairs, stored as immediate mode stores them, so that replay draws them at
// once. While a primitive is open its attribute commands are recorded as nodes too; the nodes give way to the stored
// vertices at glEnd, unless something else came between glBegin and glEnd or a value would be needed that only
// replay knows. A primitive that follows another at once, in the same layout, joins its node.
#pragma once

#include <memory>
#include <vector>

#include "gl/main/dlist/display_list.h"
#include "gl/vbo/primitive.h"
#include "gl/vbo/vertex_store.h"

namespace brelind {

struct compiled_primitives {
  uint32_t vertex_count() const { return uint32_t(vertices.size() / layout.words); }

  vertex_layout layout;
  std::vector<stored_primitive> primitives;
  std::vector<attrib_word> vertices;     // of all the primitives
  std::vector<attrib_word> last_values;  // one vertex, whose attributes become current after the draw
};

class primitive_capture {
 public:
  // `begin_node` is the glBegin node, which the stored vertices replace. `earlier` holds the primitives of the node
  // just before it, if that is one of compiled primitives.
  void begin(vorl_prim mode, list_unit* begin_node, compiled_primitives* earlier) {
    store_.reset();
    mode_ = mode;
    begin_node_ = begin_node;
    earlier_ = earlier;
    clean_ = active_ = true;
  }
  bool active() const { return active_; }
  // Something other than an attribute came between glBegin and glEnd.
  void spoil() { clean_ = false; }
  void cancel() { active_ = false; }

  template <class T, size_t N>
  void set(unsigned attrib, const std::array<T, N>& value) {
    if (clean_ && fit(attrib, attrib_format_of<T, N>)) store_.set(attrib, value);
  }
  template <class T, size_t N>
  void emit(const std::array<T, N>& position) {
    if (!clean_ || !fit(VERT_ATTRIB_POS, attrib_format_of<T, N>)) return;
    if (!store_.emit(position) && !store_.grow(2 * store_.capacity_bytes())) clean_ = false;
  }

  // Joins the primitive to the earlier ones if it can, and otherwise puts it in `made`. False when its nodes have to
  // stay, and then nothing has changed. `draws_line_loops` is whether the driver does.
  bool end(bool draws_line_loops, std::unique_ptr<compiled_primitives>& made);
  list_unit* begin_node() const { return begin_node_; }
  // Where the primitive went, when `made` stayed empty.
  compiled_primitives* earlier() const { return earlier_; }

 private:
  // Without vertices the layout can take any attribute; after them, a new one would need the value that it had
  // before the list, which is not known here.
  bool fit(unsigned attrib, attrib_format format) {
    if (store_.is_ready_for(attrib, format)) return true;
    if (!store_.layout().has_room_for(attrib, format) && (store_.count() || !store_.widen(attrib, format, {})))
      return clean_ = false;
    store_.prepare(attrib, format);
    return true;
  }

  vertex_store store_;
  vorl_prim mode_ = VORL_PRIM_POINTS;
  list_unit* begin_node_ = nullptr;
  compiled_primitives* earlier_ = nullptr;
  bool clean_ = false, active_ = false;
};

}  // namespace brelind
