// Which combinations of format, type and internal format a context accepts for a pixel transfer.
// Each function returns GL_NO_ERROR, or the error for its caller to record.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct context_profile;

// For every transfer, in every API.
GLenum error_check_format_and_type(const context_profile& ctx, GLenum format, GLenum type);

// The further limits on texture images: of OpenGL ES 2.0, and of OpenGL ES 3.2, tables 8.2 and 8.3.
GLenum es_error_check_format_and_type(const context_profile& ctx, GLenum format, GLenum type, unsigned dimensions);
GLenum es3_error_check_format_and_type(const context_profile& ctx, GLenum format, GLenum type, GLenum internal_format);

}  // namespace brelind
