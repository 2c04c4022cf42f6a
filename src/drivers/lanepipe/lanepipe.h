// lanepipe: the multi-threaded rasteriser, which generates machine code for its shaders.
// This is all that the frontend sees of it.
#pragma once

namespace brelind {

class soft_winsys;
struct pipe_screen;

// Null on failure. The back end stays the caller's, and outlives the screen.
pipe_screen* lanepipe_create_screen(soft_winsys& winsys);

}  // namespace brelind
