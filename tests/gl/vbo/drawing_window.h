// A square RGBA8 framebuffer object, bound for drawing and covered by the viewport, with draws going to the driver.
#pragma once

#include "gl/state_tracker/draw.h"
#include "support/gl/test_context.h"

namespace brelind {

inline void bind_drawing_window(GLsizei size) {
  current_context().draw.hook = st_draw_through_cso;
  GLuint framebuffer = 0, renderbuffer = 0;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  gl().Viewport(0, 0, size, size);
}

}  // namespace brelind
