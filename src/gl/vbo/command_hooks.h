// The calls that immediate mode makes into the GL commands of gl/main, which lie above it: bringing the derived
// state up to date, the draw checks of glBegin, and glArrayElement, which reads the vertex arrays. gl/main defines
// the table.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

struct command_hooks {
  // Recomputes the derived state, and leaves `ctx.new_state` at 0.
  void (*update_state)(gl_context& ctx);

  // The error, if any, of drawing this mode now without indices. Derived state must be up to date.
  GLenum (*draw_error_for_mode)(gl_context& ctx, GLenum mode);

  // glArrayElement, one of the commands that may stand between glBegin and glEnd.
  void (*array_element)(GLint element);
};

extern const command_hooks installed_command_hooks;

}  // namespace brelind
