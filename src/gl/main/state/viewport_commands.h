// Setting viewports and scissor rectangles by index. The records are in gl/records/state/viewport.h and scissor.h.
#pragma once

#include "gl/records/state/scissor.h"
#include "gl/records/state/viewport.h"

namespace brelind {

void set_scissor_indexed(gl_context& ctx, unsigned index, const scissor_rect& rect);

// Clamps and stores the rectangle of one viewport, as glViewportIndexedf does without its checks.
void set_viewport_indexed(gl_context& ctx, unsigned index, float x, float y, float width, float height);

// Follows any change of the viewports: when the window system does not announce size changes of its drawables, the
// next draw asks them for their size.
void revalidate_drawables_on_viewport(gl_context& ctx);

}  // namespace brelind
