// The raster position by way of the fixed-function vertex pipeline, computed on the CPU.
// With a vertex program the state tracker runs the program instead (st_compute_raster_pos).
#pragma once

#include "gl/records/state/matrix.h"

namespace brelind {

struct gl_context;

// Derived state must be up to date.
void compute_raster_pos(gl_context& ctx, const vec4f& object);

}  // namespace brelind
