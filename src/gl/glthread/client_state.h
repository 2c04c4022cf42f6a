// The application thread's copies of the buffer bindings, primitive restart, the client attribute stack and the
// unpack parameters, which the marshal functions keep up to date after recording their commands.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct glthread_state;

// The name that a tracked binding target holds, or null for a target that is not tracked.
GLuint* glthread_tracked_binding(glthread_state& gt, GLenum target);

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
