// Looking up buffer objects by name for the commands, and finding and clearing the points that a buffer is bound to.
// The records are in gl/records/buffers/buffer_object.h and buffer_state.h.
#pragma once

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/buffers/buffer_state.h"

namespace brelind {

// Each gives a reference taken under the share group's table lock, which keeps the buffer alive while the caller
// works on it, even if another context deletes the name meanwhile.
ref<gl_buffer_object> lookup_buffer_object_err(gl_context& ctx, GLuint name, const char* caller);
ref<gl_buffer_object> lookup_or_create_buffer(gl_context& ctx, GLuint name, buffer_names allowed, const char* caller);

// The same, where only the core profile insists on generated names.
ref<gl_buffer_object> lookup_or_create_buffer(gl_context& ctx, GLuint name, const char* caller);

// It does not exist if this context has no such target.
buffer_binding_point buffer_target_binding(gl_context& ctx, GLenum target);

// Empties every binding point of the context, and of the objects bound to it, that holds the buffer.
void unbind_buffer_everywhere(gl_context& ctx, const gl_buffer_object& buffer);

}  // namespace brelind
