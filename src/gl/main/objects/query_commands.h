// Looking up query objects, waiting for and reading their results, and conditional rendering.
// The record is in gl/records/objects/query.h.
#pragma once

#include "gl/records/objects/query.h"

namespace brelind {

gl_query_object* lookup_query_object(gl_context& ctx, GLuint name);

// Null if this context has no such target. `index` must be valid for it.
gl_query_object** get_query_binding_point(gl_context& ctx, GLenum target, unsigned index);

// Both bring `ready` and `result` up to date.
void wait_query_result(gl_query_object& query);
void check_query_result(gl_query_object& query);

// In nanoseconds.
uint64_t get_gpu_timestamp(gl_context& ctx);

// Whether to draw, for work that the driver does not do and so cannot skip.
bool check_conditional_render(gl_context& ctx);
void end_conditional_render(gl_context& ctx);

}  // namespace brelind
