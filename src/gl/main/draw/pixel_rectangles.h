// glDrawPixels, glCopyPixels and glBitmap check their arguments and leave the pixels to the state tracker.
// This is the part that display lists need.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct pipe_resource;

// glBitmap. `texture`, if given, holds the bitmap already.
void bitmap_common(gl_context& ctx, GLsizei width, GLsizei height, GLfloat x_origin, GLfloat y_origin, GLfloat x_move,
                   GLfloat y_move, const GLubyte* bitmap, pipe_resource* texture);

}  // namespace brelind
