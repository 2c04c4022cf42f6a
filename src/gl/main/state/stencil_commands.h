// Setting the stencil function, operations and clear value, whose record is in gl/records/state/stencil.h.
#pragma once

#include "gl/records/state/stencil.h"

namespace brelind {

// The setters that the stencil commands and glPopAttrib share. Each stores only what has changed.
void set_stencil_func(gl_context& ctx, GLenum func, GLint ref, GLuint mask);
void set_stencil_op(gl_context& ctx, GLenum fail, GLenum depth_fail, GLenum depth_pass);
void set_stencil_op_separate(gl_context& ctx, GLenum face, GLenum fail, GLenum depth_fail, GLenum depth_pass);
void set_clear_stencil(gl_context& ctx, GLint value);

}  // namespace brelind
