// Transform feedback: the last shader's declared outputs are written to the bound targets, primitive by primitive.
#pragma once

#include "pipe/draw/context.h"
#include "pipe/draw/vertex.h"

namespace brelind {

// Captures the primitives that fit, and tells the back end how many were written and how many generated.
// With `projected`, the position output already holds window coordinates, and clip_pos is captured in its place.
void draw_stream_output(draw_module_state& draw, unsigned stream, const draw_vertex_info& vertices,
                        const draw_prim_info& prims, bool projected);

}  // namespace brelind
