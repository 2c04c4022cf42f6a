// The fog group, which also holds the colour-sum enable.
// Fog is computed by the generated fixed-function shaders.
#pragma once

#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

enum class fog_mode : uint8_t { none, linear, exp, exp2 };

struct fog_state {
  bool enabled = false;
  bool color_sum_enabled = false;
  GLenum16 mode = GL_EXP;
  fog_mode mode_index = fog_mode::exp;
  fog_mode mode_in_force = fog_mode::none;  // mode_index while fog is enabled
  vec4f color_unclamped{}, color{};
  float density = 1, start = 0, end = 1, index = 0;
  GLenum16 coordinate_source = GL_FRAGMENT_DEPTH;
  GLenum16 distance_mode = GL_EYE_PLANE_ABSOLUTE_NV;
};

}  // namespace brelind
