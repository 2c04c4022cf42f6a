// The framebuffers that stand for window-system drawables, one for each drawable that a context has been bound to.
// Their renderbuffers are backed by the drawable's textures, which are asked for again whenever the drawable's stamp
// has moved; their front buffers are only made when somebody selects them.
//
// The window-system side of contexts (gl/manager) makes them and keeps them up with their drawables. It lies above
// the GL state and the state tracker, which reach it through the table of named hooks here; gl/manager defines the
// table, and every program that makes a context links it.
#pragma once

#include <cstdint>
#include <vector>

#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/window_system.h"

namespace brelind {

struct st_window_framebuffer : gl_framebuffer {
  using gl_framebuffer::gl_framebuffer;

  frontend_drawable* drawable = nullptr;
  uint32_t drawable_id = 0;     // outlasts the drawable
  uint32_t drawable_stamp = 0;  // at the last validation
  uint32_t stamp = 0;           // moves with the textures and with `wanted`
  std::vector<st_attachment> wanted;
};

struct window_system_hooks {
  // Does nothing if the buffer is there already, or the framebuffer has no drawable.
  bool (*add_window_color_renderbuffer)(gl_context& ctx, gl_framebuffer& framebuffer, buffer_index index);

  // Catches up with the size and the buffers of the drawables that the context is bound to.
  void (*validate_winsys_framebuffers)(gl_context& ctx);

  // Makes the next validation ask the drawables for their buffers, even if they have announced no change.
  void (*update_window_framebuffers)(gl_context& ctx);

  // Presents the front buffer of the context's draw framebuffer, if it is a window's and has been drawn to.
  void (*flush_frontbuffer)(st_context& st);

  // Lets the drawable of the calling thread's current context act on a finished frame, if it is the draw framebuffer.
  void (*flush_swapbuffers)();
};

extern const window_system_hooks installed_window_system_hooks;

}  // namespace brelind
