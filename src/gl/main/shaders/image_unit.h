// Image units, through which shaders load from and store to one level of a texture,
// and the formats that they can have.
#pragma once

#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct gl_context;
struct gl_texture_object;

// None, and 0, for what is no image format.
pipe_format image_format_code(GLenum format);
GLenum image_format_class(GLenum format);
GLenum image_format_datatype(GLenum format);
bool is_image_format_supported(const gl_context& ctx, GLenum format);

// For a texture that is being deleted: the units that hold it return to their defaults.
void unbind_texture_from_image_units(gl_context& ctx, const gl_texture_object& texture);

}  // namespace brelind
