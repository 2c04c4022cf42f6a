// The capabilities of glEnable and glEnableClientState.
// These check and report as the commands do; glPopAttrib and glGet* use them.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

void set_enable(gl_context& ctx, GLenum cap, bool value);
void set_enablei(gl_context& ctx, GLenum cap, GLuint index, bool value);
bool is_enabled(gl_context& ctx, GLenum cap);

// After the restart index or either of its enables has changed.
void update_primitive_restart_state(gl_context& ctx);

}  // namespace brelind
