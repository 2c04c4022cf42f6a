// The GL framebuffer that one context keeps for a window-system drawable. Its renderbuffers are backed by the
// drawable's textures, which are asked for again whenever the drawable's stamp has moved.
#pragma once

#include <vector>

#include "gl/main/framebuffers/framebuffer.h"
#include "gl/state_tracker/manager.h"

namespace brelind {

struct st_window_framebuffer : gl_framebuffer {
  using gl_framebuffer::gl_framebuffer;

  frontend_drawable* drawable = nullptr;
  uint32_t drawable_id = 0;     // outlasts the drawable
  uint32_t drawable_stamp = 0;  // at the last validation
  uint32_t stamp = 0;           // moves with the textures and with `wanted`
  std::vector<st_attachment> wanted;
};

framebuffer_visual st_visual_to_config(const st_visual& visual);

// Presents the front buffer of the context's draw framebuffer, if it is a window's and has been drawn to.
void st_manager_flush_frontbuffer(st_context& st);
// Lets the drawable of the calling thread's current context act on a finished frame, if it is the draw framebuffer.
void st_manager_flush_swapbuffers();

}  // namespace brelind
