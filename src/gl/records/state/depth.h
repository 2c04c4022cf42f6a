// The depth-buffer group:
// the depth test, its write mask and the depth bounds test.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct depth_state {
  GLenum16 func = GL_LESS;
  double clear = 1;
  bool test = false;
  bool write_mask = true;
  bool bounds_test = false;
  double bounds_min = 0, bounds_max = 1;
};

}  // namespace brelind
