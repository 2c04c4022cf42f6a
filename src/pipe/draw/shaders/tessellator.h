// The fixed-function tessellator: from the levels of one patch to points of its domain and the primitives over them.
// Points are placed in 16.16 fixed point, so equal levels give equal points along the edges that patches share.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/types/primitive.h"

namespace brelind {

// In the order of TGSI_PROPERTY_TES_SPACING.
enum class tess_partitioning { fractional_odd, fractional_even, integer };

struct tess_mode {
  vorl_prim domain;  // lines, triangles or quads
  tess_partitioning partitioning;
  bool clockwise;  // with u to the right and v upwards, as in OpenGL
  bool point_mode;
};

struct tess_levels {
  float outer[4], inner[2];
};

// Large: keep one.
struct tess_result {
  static constexpr unsigned max_level = 64;
  static constexpr unsigned max_points = (max_level + 1) * (max_level + 1), max_indices = max_level * max_level * 6;
  static constexpr unsigned padding = 8;  // generated code reads whole vectors

  unsigned point_count = 0, index_count = 0;
  float u[max_points + padding] = {}, v[max_points + padding] = {};
  uint16_t indices[max_indices];
};

// A patch with an outer level that is not above zero gives nothing.
void tessellator_tessellate(const tess_mode& mode, const tess_levels& levels, tess_result& result);

}  // namespace brelind
