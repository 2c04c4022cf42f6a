// glBlitFramebuffer through the driver,
// for a call that has been validated.
#pragma once

#include "gl/pixels/clipping.h"

namespace brelind {

struct pipe_blit_info;

struct blit_request {
  gl_framebuffer &read, &draw;
  blit_rect src, dst;
  GLbitfield mask;  // names only buffers that both framebuffers have
  GLenum filter;
};

void st_blit_framebuffer(gl_context& ctx, const blit_request& request);

// For a blit into a framebuffer of the application's.
void copy_window_rectangles(const gl_context& ctx, pipe_blit_info& blit);

}  // namespace brelind
