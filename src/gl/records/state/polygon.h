// The polygon group: facing, culling, fill modes and depth offset.
// The stipple pattern is a group of its own, and lies in the context.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

struct polygon_state {
  GLenum16 front_face = GL_CCW;
  GLenum16 front_mode = GL_FILL, back_mode = GL_FILL;
  bool cull_enabled = false;
  GLenum16 cull_face = GL_BACK;
  bool smooth = false;
  bool stipple_enabled = false;
  float offset_factor = 0, offset_units = 0, offset_clamp = 0;
  bool offset_point = false, offset_line = false, offset_fill = false;
};

}  // namespace brelind
