// The kinds of primitive that can be drawn, or that a shader stage consumes or emits.
// The values equal those of GL_POINTS to GL_PATCHES.
#pragma once

#include <cstdint>

namespace brelind {

enum vorl_prim : uint8_t {
  VORL_PRIM_POINTS,
  VORL_PRIM_LINES,
  VORL_PRIM_LINE_LOOP,
  VORL_PRIM_LINE_STRIP,
  VORL_PRIM_TRIANGLES,
  VORL_PRIM_TRIANGLE_STRIP,
  VORL_PRIM_TRIANGLE_FAN,
  VORL_PRIM_QUADS,
  VORL_PRIM_QUAD_STRIP,
  VORL_PRIM_POLYGON,
  VORL_PRIM_LINES_ADJACENCY,
  VORL_PRIM_LINE_STRIP_ADJACENCY,
  VORL_PRIM_TRIANGLES_ADJACENCY,
  VORL_PRIM_TRIANGLE_STRIP_ADJACENCY,
  VORL_PRIM_PATCHES,
  VORL_PRIM_COUNT,
  VORL_PRIM_UNKNOWN = 2 * VORL_PRIM_PATCHES,  // a layout that a shader has not declared
};

// The enumerator's name, or "UNKNOWN".
const char* prim_name(unsigned prim);

// The vertices of one primitive of this kind, adjacency included; 3 for polygons and 0 for patches.
constexpr unsigned vertices_per_prim(vorl_prim prim) {
  switch (prim) {
    case VORL_PRIM_POINTS: return 1;
    case VORL_PRIM_LINES:
    case VORL_PRIM_LINE_LOOP:
    case VORL_PRIM_LINE_STRIP: return 2;
    case VORL_PRIM_TRIANGLES:
    case VORL_PRIM_TRIANGLE_STRIP:
    case VORL_PRIM_TRIANGLE_FAN:
    case VORL_PRIM_POLYGON: return 3;
    case VORL_PRIM_QUADS:
    case VORL_PRIM_QUAD_STRIP:
    case VORL_PRIM_LINES_ADJACENCY:
    case VORL_PRIM_LINE_STRIP_ADJACENCY: return 4;
    case VORL_PRIM_TRIANGLES_ADJACENCY:
    case VORL_PRIM_TRIANGLE_STRIP_ADJACENCY: return 6;
    default: return 0;
  }
}

}  // namespace brelind
