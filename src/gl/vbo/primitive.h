// The glBegin/glEnd primitives of a vertex store, and the rules by which they are joined and cut.
// A cut falls only between independent primitives: a strip, loop, fan or polygon always stays whole.
#pragma once

#include <algorithm>

#include "compiler/types/primitive.h"

namespace brelind {

struct stored_primitive {
  vorl_prim mode;
  uint32_t start, count;  // vertices
};

// The vertices of each primitive, in the modes whose primitives share none; 0 in the others.
constexpr unsigned independent_prim_size(vorl_prim mode, unsigned patch_vertices) {
  switch (mode) {
    case VORL_PRIM_POINTS:
    case VORL_PRIM_LINES:
    case VORL_PRIM_TRIANGLES:
    case VORL_PRIM_QUADS:
    case VORL_PRIM_LINES_ADJACENCY:
    case VORL_PRIM_TRIANGLES_ADJACENCY: return vertices_per_prim(mode);
    case VORL_PRIM_PATCHES: return patch_vertices;
    default: return 0;
  }
}

// How many vertices of an open primitive can be drawn now, without being needed again.
constexpr uint32_t settled_vertices(const stored_primitive& primitive, unsigned patch_vertices) {
  const unsigned size = independent_prim_size(primitive.mode, patch_vertices);
  return size ? primitive.count - primitive.count % size : 0;
}

// Whether a primitive that outgrows a store is drawn whole, as one. Only those whose parts draw, count and stipple
// as the whole does are cut: a line strip or loop would restart its stipple, and a polygon show the cut as an edge.
constexpr bool is_never_cut(vorl_prim mode) {
  return mode == VORL_PRIM_LINE_LOOP || mode == VORL_PRIM_LINE_STRIP || mode == VORL_PRIM_POLYGON ||
         mode == VORL_PRIM_LINE_STRIP_ADJACENCY || mode == VORL_PRIM_TRIANGLE_STRIP_ADJACENCY ||
         mode == VORL_PRIM_PATCHES;
}

// The vertices that a primitive cut after `count` of them still needs in the part that continues it: `first` from its
// start, then `last` from its end. One that is never cut needs them all. A triangle strip carries three vertices
// after an odd count, so that the part before it can end at an even one and the rest keep its winding.
struct open_vertices {
  uint32_t first, last;
};
constexpr open_vertices vbo_copy_open_vertices(const stored_primitive& primitive) {
  const uint32_t count = primitive.count;
  if (is_never_cut(primitive.mode)) return {0, count};
  switch (primitive.mode) {
    case VORL_PRIM_POINTS: return {0, 0};
    case VORL_PRIM_TRIANGLE_FAN: return {std::min<uint32_t>(count, 1), count > 1 ? 1u : 0u};
    case VORL_PRIM_TRIANGLE_STRIP:
    case VORL_PRIM_QUAD_STRIP: return {0, count < 2 ? count : 2 + count % 2};
    default: return {0, count % vertices_per_prim(primitive.mode)};
  }
}

// A strip or fan of one primitive becomes a list, which its neighbours can join.
constexpr void vbo_simplify_prim_mode(stored_primitive& primitive) {
  if (primitive.mode == VORL_PRIM_LINE_STRIP && primitive.count == 2) primitive.mode = VORL_PRIM_LINES;
  if ((primitive.mode == VORL_PRIM_TRIANGLE_STRIP || primitive.mode == VORL_PRIM_TRIANGLE_FAN) && primitive.count == 3)
    primitive.mode = VORL_PRIM_TRIANGLES;
}

// With `patch_vertices` 0, for unknown, patches are never joined.
constexpr bool vbo_try_merge_prims(stored_primitive& earlier, const stored_primitive& later, unsigned patch_vertices) {
  const unsigned size = independent_prim_size(earlier.mode, patch_vertices);
  if (earlier.mode != later.mode || earlier.start + earlier.count != later.start || !size || earlier.count % size)
    return false;
  earlier.count += later.count;
  return true;
}

}  // namespace brelind
