// spanpipe: the simple rasteriser, which interprets its shaders on the calling thread.
// This is all that the frontend sees of it.
#pragma once

namespace brelind {

class soft_winsys;
struct pipe_screen;

// Null on failure. The back end stays the caller's, and outlives the screen.
pipe_screen* spanpipe_create_screen(soft_winsys& winsys);

}  // namespace brelind
