#include "gl/main/dlist/compiled_primitive.h"

#include <algorithm>
#include <new>

#include "util/bits.h"

namespace brelind {

std::unique_ptr<compiled_primitive> primitive_capture::end(bool draws_line_loops) {
  active_ = false;
  if (!clean_ || !store_.count()) return nullptr;
  stored_primitive primitive{mode_, 0, store_.count()};
  // As immediate mode closes a loop that the driver cannot draw.
  if (mode_ == VORL_PRIM_LINE_LOOP && !draws_line_loops && primitive.count > 1) {
    if (!store_.emit_copy(0) && !store_.grow(2 * store_.capacity_bytes())) return nullptr;
    primitive = {VORL_PRIM_LINE_STRIP, 0, store_.count()};
  }
  vbo_simplify_prim_mode(primitive);

  const vertex_layout& layout = store_.layout();
  auto compiled = std::unique_ptr<compiled_primitive>(new (std::nothrow) compiled_primitive{layout, primitive});
  if (!compiled) return nullptr;
  const size_t words = size_t{store_.count()} * layout.words;
  compiled->vertices.reset(new (std::nothrow) attrib_word[words]);
  compiled->last_values.reset(new (std::nothrow) attrib_word[layout.words]);
  if (!compiled->vertices || !compiled->last_values) return nullptr;
  std::copy_n(store_.vertex(0), words, compiled->vertices.get());
  std::copy_n(store_.current(), layout.words, compiled->last_values.get());
  return compiled;
}

}  // namespace brelind
