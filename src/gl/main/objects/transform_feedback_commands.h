// Looking up transform feedback objects, binding their buffers and checking those bindings.
// The record is in gl/records/objects/transform_feedback.h.
#pragma once

#include "gl/records/objects/transform_feedback.h"

namespace brelind {

// Name 0 is the default object.
gl_transform_feedback_object* lookup_transform_feedback(gl_context& ctx, GLuint name);

// Changes one indexed binding point, unchecked.
void set_transform_feedback_binding(gl_transform_feedback_object& object, unsigned index, gl_buffer_object* buffer,
                                    GLintptr offset, GLsizeiptr size);

// The checks of binding a whole buffer, and those that a range adds. False after recording an error.
bool validate_transform_feedback_binding(gl_context& ctx, const gl_transform_feedback_object& object, GLuint index,
                                         const char* caller);
bool validate_transform_feedback_range(gl_context& ctx, GLintptr offset, GLsizeiptr size, bool needs_size,
                                       const char* caller);

// Such a program cannot be linked again.
bool is_program_used_by_active_xfb(const gl_context& ctx, const shader_program& program);

}  // namespace brelind
