// The viewport group: for each viewport
// its rectangle, depth range and swizzle.
#pragma once

#include <array>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct transform_state;

struct viewport_attrib {
  float x = 0, y = 0, width = 0, height = 0;
  float near = 0, far = 1;
  std::array<GLenum16, 4> swizzle{GL_VIEWPORT_SWIZZLE_POSITIVE_X_NV, GL_VIEWPORT_SWIZZLE_POSITIVE_Y_NV,
                                  GL_VIEWPORT_SWIZZLE_POSITIVE_Z_NV, GL_VIEWPORT_SWIZZLE_POSITIVE_W_NV};
};

// Window coordinates are normalised device coordinates * scale + translate.
struct viewport_transform {
  std::array<float, 3> scale, translate;
};
viewport_transform get_viewport_transform(const viewport_attrib& viewport, const transform_state& clip);

}  // namespace brelind
