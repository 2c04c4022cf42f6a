// glGetInternalformat*: the answers that the state tracker falls back on
// when the driver has nothing to say about a property.
#pragma once

#include <array>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

// No answer is longer.
using internal_format_answer = std::array<GLint, 16>;

void query_internal_format_default(const gl_context& ctx, GLenum internal_format, GLenum pname,
                                   internal_format_answer& answer);

}  // namespace brelind
