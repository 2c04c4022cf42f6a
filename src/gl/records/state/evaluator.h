// The evaluator group: which maps are enabled and the grids of glEvalMesh and glEvalPoint.
// The maps themselves belong to no attribute group.
#pragma once

#include <array>
#include <vector>

#include "gl/records/state/matrix.h"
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

struct eval_map_kind {
  unsigned components;
  vec4f initial_point;
};

// From GL_MAP1_COLOR_4 on: colour, index, normal, four of texture coordinates, two of positions.
inline constexpr eval_map_kind EVAL_MAP_KINDS[EVAL_MAP_COUNT] = {{4, {1, 1, 1, 1}}, {1, {1}}, {3, {0, 0, 1}},
                                                                 {1, {}},           {2, {}},  {3, {}},
                                                                 {4, {0, 0, 0, 1}}, {3, {}},  {4, {0, 0, 0, 1}}};

// 1 for a GL_MAP1_* target, 2 for a GL_MAP2_* one, and 0 for what is no map.
constexpr unsigned eval_map_dimensions(GLenum target) {
  return target - GL_MAP1_COLOR_4 < EVAL_MAP_COUNT ? 1 : target - GL_MAP2_COLOR_4 < EVAL_MAP_COUNT ? 2 : 0;
}

// The map's place in eval_maps::map1 or map2.
constexpr unsigned eval_map_index(GLenum target) {
  return target - (eval_map_dimensions(target) == 1 ? GL_MAP1_COLOR_4 : GL_MAP2_COLOR_4);
}

// 0 for anything but a GL_MAP1_* or GL_MAP2_* target.
constexpr unsigned eval_map_components(GLenum target) {
  return eval_map_dimensions(target) ? EVAL_MAP_KINDS[eval_map_index(target)].components : 0;
}

// Packs control points, whose strides count values. Empty for a bad target or null points. T is float or double.
template <class T>
std::vector<float> copy_control_points(GLenum target, const T* points, GLint u_stride, GLint u_order,
                                       GLint v_stride = 0, GLint v_order = 1);

}  // namespace brelind
