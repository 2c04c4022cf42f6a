// The formats that image units take (ARB_shader_image_load_store): the driver format of each, and the compatibility
// class and pixel type that glGetInternalformativ reports.
#pragma once

#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct context_profile;

// None, and 0, for what is no image format.
pipe_format image_format_code(GLenum format);
GLenum image_format_class(GLenum format);
GLenum image_format_datatype(GLenum format);
bool is_image_format_supported(const context_profile& ctx, GLenum format);

// The compatibility class of the image format whose driver format is `code`; GL_NONE for none.
GLenum image_class_of_code(pipe_format code);

}  // namespace brelind
