// glBlitFramebuffer through the driver,
// for a call that has been validated.
#pragma once

#include "gl/pixels/clipping.h"

namespace brelind {

struct scissor_state;
struct st_context;

struct blit_request {
  gl_framebuffer &read, &draw;
  blit_rect src, dst;
  GLbitfield mask;  // names only buffers that both framebuffers have
  GLenum filter;
};

// `scissor` gives the window rectangles, which apply to a framebuffer of the application's.
void st_blit_framebuffer(st_context& st, const scissor_state& scissor, const blit_request& request);

}  // namespace brelind
