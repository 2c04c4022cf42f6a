// The framebuffers that stand for window-system drawables.
// Their front buffers are only made when somebody selects them.
#pragma once

#include "gl/main/framebuffers/framebuffer.h"

namespace brelind {

// Does nothing if the buffer is there already, or the framebuffer has no drawable.
bool st_add_window_color_renderbuffer(gl_context& ctx, gl_framebuffer& framebuffer, buffer_index index);

// Catches up with the size and the buffers of the drawables that the context is bound to.
void st_validate_winsys_framebuffers(gl_context& ctx);

// Makes the next validation ask the drawables for their buffers, even if they have announced no change.
void st_update_window_framebuffers(gl_context& ctx);

}  // namespace brelind
