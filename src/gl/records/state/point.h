// The point group:
// size and its attenuation, smoothing and sprites.
#pragma once

#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

struct point_state {
  float size = 1;
  vec3f attenuation{1, 0, 0};  // constant, linear, quadratic
  float min_size = 0, max_size = 0, fade_threshold = 1;
  bool smooth = false;
  bool attenuated = false;
  bool sprite = false;
  GLenum16 sprite_origin = GL_UPPER_LEFT;
  uint32_t coord_replace = 0;  // by texture unit

  // No size has to be added to vertex shaders: it is 1, or the generated shader attenuates it.
  bool size_is_set = true;
};

}  // namespace brelind
