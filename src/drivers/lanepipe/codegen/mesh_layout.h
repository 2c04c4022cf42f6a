// Where a mesh workgroup leaves what it emits: the counts, the vertex records that the draw module takes, and a record
// of per-primitive outputs for each primitive, in the stride that the draw module's mesh assembly reads.
#pragma once

#include <cstdint>
#include <optional>

#include "compiler/types/primitive.h"
#include "pipe/draw/vertex.h"

namespace brelind {

struct nir_shader;

struct lp_mesh_layout {
  static constexpr unsigned counts_bytes = 16;  // vertex count, primitive count, then padding
  static constexpr unsigned primitive_records_per_output = 8;

  // Per-vertex outputs take driver locations 0 to vertex_outputs - 1, and per-primitive ones the next
  // primitive_outputs, among which lie the primitive's indices (and the cull flag, if any).
  unsigned vertex_outputs = 0, primitive_outputs = 0;
  unsigned max_vertices = 0, max_primitives = 0;
  unsigned indices_slot = 0;  // among the per-primitive outputs
  int cull_slot = -1;
  vorl_prim prim = VORL_PRIM_TRIANGLES;

  // Null for a shader whose outputs are laid out otherwise, or that has no primitive indices.
  static std::optional<lp_mesh_layout> of(const nir_shader& shader);

  unsigned vertex_size() const { return draw_vertex_size(vertex_outputs); }
  size_t primitive_stride() const {
    return size_t{primitive_records_per_output} * sizeof(draw_vec4) * primitive_outputs;
  }
  size_t primitives_offset() const {
    return (counts_bytes + size_t{vertex_size()} * max_vertices + sizeof(draw_vec4) - 1) & ~(sizeof(draw_vec4) - 1);
  }
  size_t block_size() const { return primitives_offset() + primitive_stride() * max_primitives; }
};

}  // namespace brelind
