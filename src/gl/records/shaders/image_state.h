// The context's image units, as glBindImageTexture has set them.
#pragma once

#include "gl/records/textures/texture_state.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct gl_image_unit {
  ref<gl_texture_object> texture;
  GLint level = 0;
  bool layered = false;
  GLint layer = 0;            // as given
  GLint effective_layer = 0;  // 0 when all layers are bound, or the texture has none
  GLenum16 access = GL_READ_ONLY;
  GLenum16 format = GL_R8;
  pipe_format actual_format = PIPE_FORMAT_R8_UNORM;
};

}  // namespace brelind
