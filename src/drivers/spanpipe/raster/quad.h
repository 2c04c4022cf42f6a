// A quad is two by two pixels, the unit in which spanpipe shades, tests and blends.
#pragma once

#include <span>

#include "compiler/tgsi/exec/machine.h"
#include "drivers/spanpipe/float4.h"

namespace brelind {

// What all the quads of one primitive share.
struct raster_primitive {
  unsigned layer = 0, viewport = 0;
  bool is_back_facing = false;
  tgsi_interp_coefficients position;  // Its depth and 1/w.
  float depth_offset = 0;             // added to the depth of each fragment, where setup applies the polygon offset
  tgsi_interp_coefficients inputs[PIPE_MAX_SHADER_INPUTS];
};

// Pixel i lies at (x + i % 2, y + i / 2).
struct quad {
  const raster_primitive& primitive;
  unsigned x, y;  // Both even.
  unsigned mask;  // The pixels that are still alive.

  quad_channel depth;
  quad_channel stencil;  // The references that the shader gives, if it does.
  quad_vector colors[PIPE_MAX_COLOR_BUFS];

  unsigned pixel_x(unsigned pixel) const { return x + pixel % 2; }
  unsigned pixel_y(unsigned pixel) const { return y + pixel / 2; }
};

}  // namespace brelind
