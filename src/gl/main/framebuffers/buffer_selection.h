// Which colour buffers of a framebuffer are drawn to and read from.
// These are the unchecked forms of glDrawBuffer and glReadBuffer.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_framebuffer;

void set_draw_buffer(gl_context& ctx, gl_framebuffer& framebuffer, GLenum buffer);
void set_read_buffer(gl_context& ctx, gl_framebuffer& framebuffer, GLenum buffer);

// Applies the context's own list of draw buffers to its window-system draw framebuffer.
void update_draw_buffers(gl_context& ctx);

}  // namespace brelind
