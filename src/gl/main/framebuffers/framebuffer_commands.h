// Framebuffer objects as the commands see them: names and bindings, completeness, the buffer lists derived from the
// attachments, and the formats that reads from them take. The record is in gl/records/framebuffers/framebuffer.h.
#pragma once

#include "gl/records/framebuffers/framebuffer.h"
#include "khronos/gl.h"
#include "util/format/pipe_format.h"
#include "util/function_ref.h"

namespace brelind {

struct gl_context;

// Null for 0, for a free name and for one that has only been generated. The second form records an error then.
gl_framebuffer* lookup_framebuffer(gl_context& ctx, GLuint name);
gl_framebuffer* lookup_framebuffer_err(gl_context& ctx, GLuint name, const char* caller);
// For GL_EXT_direct_state_access. Null after recording an error.
gl_framebuffer* lookup_or_create_framebuffer(gl_context& ctx, GLuint name, const char* caller);
// Visits every framebuffer object that the context made, with the table locked. Those of other contexts are theirs to
// update: they may be in use on other threads.
void for_each_framebuffer(gl_context& ctx, function_ref<void(gl_framebuffer&)> visit);

// Null if this context has no such target.
gl_framebuffer* framebuffer_for_target(gl_context& ctx, GLenum target);
void bind_framebuffers(gl_context& ctx, gl_framebuffer& draw, gl_framebuffer& read);

// For window-system framebuffers.
void resize_framebuffer(gl_context& ctx, gl_framebuffer& framebuffer, unsigned width, unsigned height);

// Sets the status of an application's framebuffer, and all that follows from its attachments.
void check_framebuffer_completeness(gl_context& ctx, gl_framebuffer& framebuffer);
void update_framebuffer_visual(gl_context& ctx, gl_framebuffer& framebuffer);
bool is_legal_color_base_format(const gl_context& ctx, GLenum base_format);
bool is_color_renderable_format(const gl_context& ctx, pipe_format format, GLenum internal_format);

// Recomputes what is derived from the attachments of the context's draw and read framebuffers, or of any two.
void update_draw_read_framebuffers(gl_context& ctx);
void update_draw_read_framebuffers(gl_context& ctx, gl_framebuffer& read, gl_framebuffer& draw);
// Tests completeness, if that is due.
void update_color_buffer_lists(gl_context& ctx, gl_framebuffer& framebuffer);

// Whether the bound framebuffer is complete and has the buffers that pixels of a GL format come from or go to.
bool read_renderbuffer_exists(gl_context& ctx, GLenum format);
bool draw_renderbuffer_exists(gl_context& ctx, GLenum format);
// What is read from is a texture that is only rendered to with several samples.
bool read_attachment_has_rtt_samples(const gl_framebuffer& framebuffer);

// GL_IMPLEMENTATION_COLOR_READ_*, of the read framebuffer if none is given. GL_NONE after recording an error.
GLenum get_color_read_format(gl_context& ctx, gl_framebuffer* framebuffer, const char* caller);
GLenum get_color_read_type(gl_context& ctx, gl_framebuffer* framebuffer, const char* caller);

gl_renderbuffer* get_read_renderbuffer_for_format(const gl_context& ctx, GLenum format);

}  // namespace brelind
