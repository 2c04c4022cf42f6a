// glReadPixels through the driver,
// for a rectangle that has been validated and clipped.
#pragma once

#include "gl/pixels/clipping.h"

namespace brelind {

void st_read_pixels(gl_context& ctx, const pixel_rect& rect, GLenum format, GLenum type, const pixelstore_attrib& pack,
                    void* pixels);

}  // namespace brelind
