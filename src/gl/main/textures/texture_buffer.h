// The formats through which a buffer texture can read a buffer object.
// They are also those that a buffer can be cleared with.
#pragma once

#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct gl_context;

// PIPE_FORMAT_NONE for any other format. The second also asks whether the driver has float, RG and RGB textures.
pipe_format texture_buffer_format(const gl_context& ctx, GLenum internal_format);
pipe_format validate_texture_buffer_format(const gl_context& ctx, GLenum internal_format);

}  // namespace brelind
