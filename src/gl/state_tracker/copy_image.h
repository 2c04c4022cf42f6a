// Copies texels between textures and renderbuffers
// without converting them.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_renderbuffer;
struct gl_texture_image;
struct st_context;

// A corner in one slice of an image, or in a renderbuffer. The face of a cube map is that of the image, and z is 0.
struct copy_position {
  gl_texture_image* image;
  gl_renderbuffer* renderbuffer;
  GLint x, y, z;
};

// The size counts texels of the source.
void st_copy_image_sub_data(st_context& st, const copy_position& src, const copy_position& dst, GLsizei width,
                            GLsizei height);

}  // namespace brelind
