// glGetInternalformat*: the answers that the state tracker falls back on
// when the driver has nothing to say about a property.
#pragma once

#include "gl/records/textures/internal_format_answer.h"

namespace brelind {

struct gl_context;

void query_internal_format_default(const gl_context& ctx, GLenum internal_format, GLenum pname,
                                   internal_format_answer& answer);

}  // namespace brelind
