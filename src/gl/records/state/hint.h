// The hint group. Hints are only stored:
// nothing in the library behaves differently for them.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct hint_state {
  GLenum16 perspective_correction = GL_DONT_CARE;
  GLenum16 point_smooth = GL_DONT_CARE, line_smooth = GL_DONT_CARE, polygon_smooth = GL_DONT_CARE;
  GLenum16 fog = GL_DONT_CARE;
  GLenum16 texture_compression = GL_DONT_CARE, generate_mipmap = GL_DONT_CARE;
  GLenum16 fragment_shader_derivative = GL_DONT_CARE;
};

}  // namespace brelind
