// Whether fragment and vertex colours are clamped, from the clamp state and the draw framebuffer.
// The record is in gl/records/state/color.h.
#pragma once

#include "gl/records/state/color.h"

namespace brelind {

void update_clamp_fragment_color(gl_context& ctx, const gl_framebuffer* draw);
void update_clamp_vertex_color(gl_context& ctx, const gl_framebuffer* draw);

}  // namespace brelind
