// Hands finished vertices to the back end, in its own layout.
#pragma once

#include "pipe/draw/render_backend.h"
#include "pipe/draw/vertex.h"

namespace brelind {

// What 16-bit indices can reach.
inline constexpr unsigned DRAW_MAX_EMITTED_VERTICES = 0xffff;

// Writes one attribute of a back end's layout: DRAW_EMIT_1F_PSIZE writes `point_size`, the other kinds `value`.
void draw_emit_attribute(draw_emit_kind kind, const draw_vec4& value, float point_size, std::byte* out);

// Tells the back end what is coming, and converts vertices to the layout that it then asks for.
class draw_vertex_emitter {
 public:
  draw_vertex_emitter(const draw_module_state& draw, draw_render_backend& backend, vorl_prim prim);

  unsigned vertex_size() const { return layout_->size * sizeof(uint32_t); }
  // Whether the layout is the first outputs as they are, so that the vertices need no conversion.
  bool keeps_outputs() const { return keeps_outputs_; }

  // Gives the end of what it has written.
  std::byte* write(const draw_vertex_header& vertex, std::byte* out) const {
    if (!whole_outputs_) return convert(vertex, out);
    for (const draw_vertex_layout::attribute attribute : std::span(layout_->attributes, layout_->count)) {
      __builtin_memcpy(out, &source(vertex, attribute), sizeof(draw_vec4));
      out += sizeof(draw_vec4);
    }
    return out;
  }

 private:
  static const draw_vec4& source(const draw_vertex_header& vertex, draw_vertex_layout::attribute attribute) {
    static constexpr draw_vec4 zero = {};
    return attribute.source == draw_vertex_layout::no_source ? zero : vertex[attribute.source];
  }
  std::byte* convert(const draw_vertex_header& vertex, std::byte* out) const;

  const draw_vertex_layout* layout_;
  float point_size_;
  bool whole_outputs_;  // every attribute is DRAW_EMIT_4F
  bool keeps_outputs_;
};

// Draws primitives that need none of the stages.
void draw_emit(draw_module_state& draw, const draw_vertex_info& vertices, const draw_prim_info& prims);

}  // namespace brelind
