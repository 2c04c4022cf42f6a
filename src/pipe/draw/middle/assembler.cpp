/*
 * Decomposes a run into separate points, lines, triangles or quads and copies the corners of each
 * into a store of its own, writing the primitive id into the copies if the fragment shader reads
 * it. The id lives in the draw's progress and continues from run to run. After run returns true,
 * the caller takes the result from vertices() and prims(); after false, the original vertices
 * remain the ones to use.
 */
#include "pipe/draw/middle/assembler.h"

#include <cstring>

#include "pipe/draw/decompose.h"
#include "pipe/draw/module_state.h"

namespace brelind {
namespace {

bool reads_primitive_id(const draw_module_state& draw) { return draw.fs && draw.fs->info.uses_primitive_id; }

int primitive_id_slot(const draw_module_state& draw) {
  return reads_primitive_id(draw) ? draw_find_shader_output(draw, TGSI_SEMANTIC_PRIM_ID) : -1;
}

}  // namespace

bool draw_prim_assembler::is_required(const draw_module_state& draw, vorl_prim prim) {
  return draw.last_shader->slots.viewport_index >= 0 || prim_has_adjacency(prim) || reads_primitive_id(draw);
}

bool draw_prim_assembler::run(const draw_vertex_info& vertices, const draw_prim_info& prims) {
  uint32_t& id = draw_.progress.primitive_id;
  if (prims.prim == VORL_PRIM_POLYGON) {
    draw_store_primitive_id(draw_, vertices, 0, vertices.count, id);
    // A polygon split over several runs is still one primitive, so the id advances only with its
    // last part.
    id += !(prims.flags & DRAW_SPLIT_AFTER);
    return false;
  }

  const bool quads = prims.prim == VORL_PRIM_QUADS || prims.prim == VORL_PRIM_QUAD_STRIP;
  prim_ = quads ? VORL_PRIM_QUADS : reduced_prim(prims.prim);
  vertices_.reset(vertices.stride);
  // Corners are no longer shared: a strip of 5 vertices makes 3 triangles and needs room for 9.
  vertices_.make_room(decomposed_prim_count(prims) * vertices_per_prim(prim_));
  const int id_slot = primitive_id_slot(draw_);
  const provoking_rule provoking = {draw_.rasterizer->flatshade_first, draw_.quads_always_flatshade_last};
  decompose<decompose_into::with_quads>(vertices, prims, provoking, [&](uint16_t, const auto& corners) {
    for (const draw_vertex_header* corner : corners) {
      draw_vertex_header& copy = vertices_[vertices_.count++];
      std::memcpy(&copy, corner, vertices.stride);
      // The integer's bits are stored unconverted in all four channels, so the reader must take
      // them as an integer.
      if (id_slot >= 0) copy[id_slot].fill(std::bit_cast<float>(id));
    }
    ++id;
  });
  return true;
}

void draw_store_primitive_id(const draw_module_state& draw, const draw_vertex_info& vertices, unsigned first,
                             unsigned count, uint32_t id) {
  if (const int slot = primitive_id_slot(draw); slot >= 0)
    for (unsigned i = first; i < first + count; ++i) vertices[i][slot].fill(std::bit_cast<float>(id));
}

}  // namespace brelind
