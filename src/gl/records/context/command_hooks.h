// The calls that the layers under the GL commands (the pixel library, the state tracker and immediate mode) make into
// gl/main above them: bringing the derived state up to date, the draw checks of glBegin, glArrayElement, which reads
// the vertex arrays, the clear of the accumulation buffer, and a fence for interop. gl/main defines the table.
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

  // Clears the draw framebuffer's accumulation buffer within the draw bounds, on the CPU.
  void (*clear_accum_buffer)(gl_context& ctx);

  // What glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) returns, without its checks.
  GLsync (*fence_sync)(gl_context& ctx);
};

extern const command_hooks installed_command_hooks;

}  // namespace brelind
