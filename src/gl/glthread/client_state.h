// The application thread's copies of the buffer bindings, primitive restart, the client attribute stack and the
// unpack parameters, which the marshal functions keep up to date after recording their commands.
#pragma once

#include <optional>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct glthread_state;

// The buffer bound to a target's generic binding point as far as the copies know it; nothing for a target that they
// do not follow, that this context lacks, or whose bind the executing side may have refused.
std::optional<GLuint> glthread_bound_buffer(glthread_state& gt, GLenum target);
// A bind that the executing side makes, or may have refused unseen (which leaves the binding unknown until a bind
// that it cannot refuse, or a reload).
void glthread_follow_buffer_bind(glthread_state& gt, GLenum target, GLuint buffer);
void glthread_forget_buffer_bind(glthread_state& gt, GLenum target);
// The generic bindings of glthread_generic_buffer_targets, from the executing side, which must be idle.
void glthread_reload_generic_buffers(gl_context& ctx);

void glthread_delete_buffers(gl_context& ctx, GLsizei count, const GLuint* names);

void glthread_primitive_restart(gl_context& ctx, GLenum cap, bool enable);
// glEnable and glDisable as the copies follow them: the enables that glPushAttrib saves, primitive restart and the
// client arrays. A capability that the context lacks changes nothing, as the executing side refuses it; false then.
bool glthread_track_enable(gl_context& ctx, GLenum cap, bool enable);
void glthread_primitive_restart_index(gl_context& ctx, GLuint index);
void glthread_update_primitive_restart(glthread_state& gt);

// glPushAttrib and glPopAttrib as the copies follow them: the followed enables, the active texture unit and the
// matrix mode. An overflow or underflow changes nothing, as the executing side refuses it.
void glthread_push_attrib(gl_context& ctx, GLbitfield mask);
void glthread_pop_attrib(gl_context& ctx);

void glthread_push_client_attrib(gl_context& ctx, GLbitfield mask, bool set_defaults);
void glthread_pop_client_attrib(gl_context& ctx);
void glthread_client_attrib_default(gl_context& ctx, GLbitfield mask);

void glthread_pixel_store(gl_context& ctx, GLenum pname, GLint value);

// glClientActiveTexture: only units that exist are taken.
void glthread_client_active_texture(gl_context& ctx, GLenum texture);

}  // namespace brelind
