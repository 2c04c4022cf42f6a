// What GLX does with a window that the server has destroyed, the same on every driver: a bind to it fails, by its
// result as GLX's other failures do, and the context that was drawing into it draws on.
#pragma once

// Xlib defines macros, such as None, that would change the names in other headers.
#include <X11/Xlib.h>

#include "khronos/glx.h"

namespace brelind {

// A mapped window of the config's visual.
Window create_glx_window(Display* display, GLXFBConfig config, int width, int height);

// Binds windows of the config to `context` and to a second context, and destroys them while they are current: on
// this thread, on a GLX window, and while another thread draws into the window. Leaves no context current.
void expect_no_bind_to_destroyed_windows(Display* display, GLXFBConfig config, GLXContext context);

}  // namespace brelind
