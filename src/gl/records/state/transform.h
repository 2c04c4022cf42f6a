// The transform group: matrix mode, user clip planes,
// normal rescaling, depth clamping and clip control.
#pragma once

#include <array>

#include "compiler/program/gl_maxima.h"
#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;

struct transform_state {
  GLenum16 matrix_mode = GL_MODELVIEW;
  std::array<vec4f, MAX_CLIP_PLANES> eye_planes{};
  std::array<vec4f, MAX_CLIP_PLANES> clip_planes{};  // in clip space; kept only for enabled planes
  uint32_t clip_planes_enabled = 0;
  bool normalize = false, rescale_normal = false;
  bool raster_position_unclipped = false;
  bool depth_clamp_near = false, depth_clamp_far = false;
  GLenum16 clip_origin = GL_LOWER_LEFT, clip_depth_mode = GL_NEGATIVE_ONE_TO_ONE;
};

}  // namespace brelind
