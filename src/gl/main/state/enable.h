// The capabilities of glEnable and glEnableClientState.
// These check and report as the commands do; glPopAttrib and glGet* use them.
#pragma once

#include <cstdint>

#include "khronos/gl.h"
#include "util/function_ref.h"

namespace brelind {

struct gl_context;

void set_enable(gl_context& ctx, GLenum cap, bool value);
void set_enablei(gl_context& ctx, GLenum cap, GLuint index, bool value);
bool is_enabled(gl_context& ctx, GLenum cap);
// What the point size array of OpenGL ES 1 switches with it, whether or not the context has the capability.
void set_program_point_size(gl_context& ctx, bool value);
// Whether glEnable and glDisable take `cap` in this context. Records nothing.
bool capability_exists(const gl_context& ctx, GLenum cap);

// The enables of every draw buffer, and of the scissor test of every viewport, as masks.
void set_blend_enables(gl_context& ctx, uint32_t mask);
void set_scissor_enables(gl_context& ctx, uint32_t mask);

// The capabilities of this context that glPushAttrib(GL_ENABLE_BIT) saves with one flag each, always in the same
// order. Blending, the scissor test and the texture units have a flag for each buffer, viewport or unit, and are not
// among them.
void for_each_attrib_enable(const gl_context& ctx, function_ref<void(GLenum cap)> visit);

// After the restart index or either of its enables has changed.
void update_primitive_restart_state(gl_context& ctx);

}  // namespace brelind
