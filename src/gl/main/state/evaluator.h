// The evaluator group: which maps are enabled,
// and the grids of glEvalMesh and glEvalPoint.
#pragma once

#include "khronos/gl.h"

namespace brelind {

inline constexpr unsigned EVAL_MAP_COUNT = GL_MAP1_VERTEX_4 - GL_MAP1_COLOR_4 + 1;

struct eval_state {
  bool auto_normal = false;
  // Bit i stands for GL_MAP1_COLOR_4 + i, or GL_MAP2_COLOR_4 + i.
  uint32_t map1_enabled = 0, map2_enabled = 0;
};

}  // namespace brelind
