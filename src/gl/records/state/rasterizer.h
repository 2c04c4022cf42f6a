// Switches of the rasteriser that belong to no attribute group:
// discard, conservative rasterisation and tile order.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct rasterizer_controls {
  bool discard = false;
  bool blackhole = false;  // GL_BLACKHOLE_RENDER_INTEL
  bool conservative_intel = false, conservative_nv = false;
  float conservative_dilate = 0;
  GLenum16 conservative_mode = GL_CONSERVATIVE_RASTER_MODE_POST_SNAP_NV;
  GLuint subpixel_bias_x = 0, subpixel_bias_y = 0;
  bool tile_order_fixed = false, tile_order_increasing_x = true, tile_order_increasing_y = true;
};

}  // namespace brelind
