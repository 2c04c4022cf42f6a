// Lookups of a texture whose filters are a linear magnification filter and a nearest, mipmapped minification filter,
// at levels of detail on both sides of half a level, drawn in a context of any API and checked against the standard's
// filtering equations. OpenGL ES 1 and 2 switch from magnification to minification at c = 0.5 for these filters,
// OpenGL ES 3 and desktop GL at 0.
#pragma once

#include "examples/common/picture.h"

namespace brelind {

// The cells take this many pixels from the lower left corner of the framebuffer.
inline constexpr int switch_over_cells_width = 48, switch_over_cells_height = 64;

// Whether the current context is one that magnifies these filters up to half a level, by its version string.
bool switches_over_at_half_level();

// Draws the cells with objects of their own, which it deletes, in a compatibility, ES 2 or ES 3 context.
void draw_switch_over_cells();

// Reports the first pixels of `drawn` (read from the lower left corner) that differ from the equations with the
// switch-over point that `half_level` gives, and returns how many channels do.
int count_switch_over_faults(const picture& drawn, bool half_level);

}  // namespace brelind
