/*
 * Hands finished vertices and their primitives to the render backend. The emitter compares the
 * backend's vertex layout with the shader outputs; if they agree, the backend may take the
 * vertices as they are, and otherwise each is converted into a buffer that the backend maps. The
 * draw calls then follow, one for each primitive length.
 */
#include "pipe/draw/middle/emit.h"

#include <algorithm>
#include <cstring>

#include "pipe/draw/module_state.h"
#include "util/format/scalar.h"

namespace brelind {
namespace {

// Rounded to nearest, as GL converts colours to fixed point.
std::byte to_unorm8(float value) { return std::byte(float_to_unorm<8>(value)); }

}  // namespace

draw_vertex_emitter::draw_vertex_emitter(const draw_module_state& draw, draw_render_backend& backend, vorl_prim prim)
    : point_size_(draw.rasterizer->point_size) {
  backend.set_primitive(prim);
  backend.set_view_index(draw.progress.viewid);
  // Asked for only after the primitive and view are set. The emitter keeps a pointer, so the
  // layout must outlive it.
  layout_ = &backend.get_vertex_layout();
  whole_outputs_ = vertex_size() == layout_->count * sizeof(draw_vec4);
  keeps_outputs_ = whole_outputs_;
  // Equal size is not enough: attribute j must also come from output j, or a reordered layout
  // would be taken for a match.
  for (unsigned j = 0; j < layout_->count; ++j) keeps_outputs_ &= layout_->attributes[j].source == j;
}

void draw_emit_attribute(draw_emit_kind kind, const draw_vec4& value, float point_size, std::byte* out) {
  switch (kind) {
    // The size comes from the rasterizer state; the value passed in is ignored.
    case DRAW_EMIT_1F_PSIZE: std::memcpy(out, &point_size, sizeof(float)); break;
    case DRAW_EMIT_4UB:
    case DRAW_EMIT_4UB_BGRA:
      std::ranges::transform(value, out, to_unorm8);
      // Red, stored as 255, 0, 0, 255, becomes 0, 0, 255, 255.
      if (kind == DRAW_EMIT_4UB_BGRA) std::swap(out[0], out[2]);
      break;
    default: std::memcpy(out, &value, draw_emit_size(kind));
  }
}

std::byte* draw_vertex_emitter::convert(const draw_vertex_header& vertex, std::byte* out) const {
  for (const draw_vertex_layout::attribute attribute : std::span(layout_->attributes, layout_->count)) {
    draw_emit_attribute(attribute.emit, source(vertex, attribute), point_size_, out);
    out += draw_emit_size(attribute.emit);
  }
  // Points just past the bytes written, which is where the next vertex starts.
  return out;
}

void draw_emit(draw_module_state& draw, const draw_vertex_info& vertices, const draw_prim_info& prims) {
  draw.flush();
  draw_render_backend& backend = *draw.render;
  const draw_vertex_emitter emitter(draw, backend, prims.prim);
  if (!emitter.keeps_outputs() || !backend.use_vertices(vertices)) {
    // A failed allocation or mapping drops the draw without reporting it to the caller.
    if (!backend.allocate_vertices(emitter.vertex_size(), vertices.count)) return;
    auto* out = static_cast<std::byte*>(backend.map_vertices());
    if (!out) return;
    const draw_vertex_info source = vertices;  // a copy, which the stores cannot alias
    for (unsigned i = 0; i < source.count; ++i) out = emitter.write(source[i], out);
    // The range is inclusive, so 10 vertices give 0 to 9, and the count must be at least 1.
    backend.unmap_vertices(0, vertices.count - 1);
  }

  // Counts through the index array if there is one and through the vertices otherwise: lengths 4
  // and 3 start at 0 and 4.
  unsigned start = 0;
  for (uint32_t length : prims.primitive_lengths) {
    if (prims.elts)
      backend.draw_elements({prims.elts + start, length});
    else
      backend.draw_arrays(start, length);
    start += length;
  }
  backend.release_vertices();
}

}  // namespace brelind
