// Reading and updating user clip planes, whose record is in gl/records/state/transform.h.
#pragma once

#include "gl/records/state/transform.h"

namespace brelind {

// Derives the plane's clip-space equation from its eye-space one.
void update_clip_plane(gl_context& ctx, unsigned plane);

// The plane's eye-space equation, for glGetClipPlane and its single-precision and fixed-point forms. False after
// recording GL_INVALID_ENUM for a plane that does not exist.
bool read_clip_plane(GLenum plane, GLdouble* equation, const char* caller);

}  // namespace brelind
