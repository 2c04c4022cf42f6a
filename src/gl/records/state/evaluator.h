// The evaluator group: which maps are enabled and the grids of glEvalMesh and glEvalPoint.
// The maps themselves belong to no attribute group.
#pragma once

#include <array>
#include <vector>

#include "khronos/gl.h"

namespace brelind {

inline constexpr unsigned EVAL_MAP_COUNT = GL_MAP1_VERTEX_4 - GL_MAP1_COLOR_4 + 1;
inline constexpr unsigned MAX_EVAL_ORDER = 30;

// One direction of a grid.
struct eval_grid_axis {
  GLint segments = 1;
  float from = 0, to = 1;
  float step = 1;
};

struct eval_state {
  bool auto_normal = false;
  // Bit i stands for GL_MAP1_COLOR_4 + i, or GL_MAP2_COLOR_4 + i.
  uint32_t map1_enabled = 0, map2_enabled = 0;
  eval_grid_axis grid1_u, grid2_u, grid2_v;
};

// One direction of a map.
struct eval_map_axis {
  unsigned order = 1;
  float from = 0, to = 1;
  float inverse_length = 1;
};

// A one-dimensional map has the default `v`.
struct eval_map {
  eval_map_axis u, v;
  std::vector<float> points;  // the components of point (i, j), with j varying faster; may be empty
};

// Indexed like the enable bits.
struct eval_maps {
  std::array<eval_map, EVAL_MAP_COUNT> map1, map2;
};

// 0 for anything but a GL_MAP1_* or GL_MAP2_* target.
unsigned eval_map_components(GLenum target);

// Packs control points, whose strides count values. Empty for a bad target or null points. T is float or double.
template <class T>
std::vector<float> copy_control_points(GLenum target, const T* points, GLint u_stride, GLint u_order,
                                       GLint v_stride = 0, GLint v_order = 1);

}  // namespace brelind
