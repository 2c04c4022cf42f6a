/*
 * Turns the vertices captured between glBegin and glEnd into a stored primitive, in the earlier
 * node if the layouts match and in a new one otherwise. All memory is reserved before the target
 * is changed, so a failure leaves the earlier node as it was.
 */
#include "gl/main/dlist/compiled_primitive.h"

#include <new>

namespace brelind {

bool primitive_capture::end(bool draws_line_loops, std::unique_ptr<compiled_primitives>& made) try {
  active_ = false;
  if (!clean_ || !store_.count()) return false;
  stored_primitive primitive{mode_, 0, store_.count()};
  // As immediate mode closes a loop that the driver cannot draw.
  if (mode_ == VORL_PRIM_LINE_LOOP && !draws_line_loops && primitive.count > 1) {
    // The first vertex is repeated at the end, so a loop of 4 vertices becomes a strip of 5.
    if (!store_.emit_copy(0) && !store_.grow(2 * store_.capacity_bytes())) return false;
    primitive = {VORL_PRIM_LINE_STRIP, 0, store_.count()};
  }
  vbo_simplify_prim_mode(primitive);

  const vertex_layout& layout = store_.layout();
  // Taken after the closing vertex, since growing the store may move its vertices.
  const attrib_word* const first = store_.vertex(0);
  const size_t words = size_t{store_.count()} * layout.words;
  compiled_primitives* target = earlier_ && earlier_->layout == layout ? earlier_ : nullptr;
  if (!target) {
    made = std::make_unique<compiled_primitives>();
    made->layout = layout;
    target = made.get();
  }
  // Reserved first, so that a failure changes nothing.
  target->vertices.reserve(target->vertices.size() + words);
  target->primitives.reserve(target->primitives.size() + 1);
  target->last_values.reserve(layout.words);
  // Read before the insertion: after 4 earlier vertices, this primitive starts at 4.
  primitive.start = target->vertex_count();
  target->vertices.insert(target->vertices.end(), first, first + words);
  if (target->primitives.empty() || !vbo_try_merge_prims(target->primitives.back(), primitive, 0))
    target->primitives.push_back(primitive);
  target->last_values.assign(store_.current(), store_.current() + layout.words);
  return true;
} catch (const std::bad_alloc&) {
  made.reset();
  return false;
}

}  // namespace brelind
