// Setting the polygon offset, whose record is in gl/records/state/polygon.h.
#pragma once

#include "gl/records/state/polygon.h"

namespace brelind {

// glPolygonOffsetClamp without its check, for glPopAttrib as well.
void set_polygon_offset_clamp(gl_context& ctx, float factor, float units, float clamp);

}  // namespace brelind
