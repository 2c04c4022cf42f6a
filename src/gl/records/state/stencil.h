// The stencil-buffer group. There are two back faces: one for glStencil*Separate,
// and one for GL_EXT_stencil_two_side, which is in force while that test is enabled.
#pragma once

#include <array>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

enum stencil_face_slot : uint8_t { STENCIL_FRONT, STENCIL_BACK, STENCIL_BACK_TWO_SIDE, STENCIL_FACE_SLOTS };

struct stencil_face {
  GLenum16 func = GL_ALWAYS;
  GLenum16 fail_op = GL_KEEP, depth_fail_op = GL_KEEP, depth_pass_op = GL_KEEP;
  GLint ref = 0;  // as given: users clamp it to the buffer's range
  GLuint value_mask = 0xff, write_mask = 0xff;
};

struct stencil_state {
  bool enabled = false;
  bool test_two_side = false;
  stencil_face_slot active_face = STENCIL_FRONT;
  stencil_face_slot back_face = STENCIL_BACK;
  std::array<stencil_face, STENCIL_FACE_SLOTS> faces;
  GLint clear = 0;
};

}  // namespace brelind
