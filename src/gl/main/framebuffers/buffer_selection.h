// Which colour buffers of a framebuffer are drawn to and read from.
// These are the unchecked forms of glDrawBuffer, glDrawBuffers and glReadBuffer.
#pragma once

#include <span>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_framebuffer;

void set_draw_buffer(gl_context& ctx, gl_framebuffer& framebuffer, GLenum buffer);
void set_draw_buffers(gl_context& ctx, gl_framebuffer& framebuffer, std::span<const GLenum16> buffers);
void set_read_buffer(gl_context& ctx, gl_framebuffer& framebuffer, GLenum buffer);

// Applies the context's own list of draw buffers to its window-system draw framebuffer.
void update_draw_buffers(gl_context& ctx);

// Derives gl_framebuffer::draw_buffer_classes.
void update_draw_buffer_output_masks(gl_framebuffer& framebuffer);

// Before OpenGL 4.1, a framebuffer object is incomplete while a buffer is selected that has nothing attached.
bool selection_affects_completeness(const gl_context& ctx);

// What a name of a back buffer means where there is none.
GLenum map_back_buffer_to_front(const gl_framebuffer& framebuffer, GLenum buffer);

}  // namespace brelind
