// The line group:
// width, smoothing and stipple.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct line_state {
  bool smooth = false;
  bool stipple_enabled = false;
  GLushort stipple_pattern = 0xffff;
  GLint stipple_factor = 1;
  float width = 1;
};

}  // namespace brelind
