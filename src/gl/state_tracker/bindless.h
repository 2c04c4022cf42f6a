// The driver's handles for bindless textures and images.
// Each function returns 0 when the driver cannot make one.
#pragma once

#include "gl/records/textures/bindless.h"

namespace brelind {

struct sampler_attrib;

// These prepare the texture's resource first.
GLuint64 st_create_texture_handle(gl_context& ctx, gl_texture_object& texture, const sampler_attrib& sampler);
GLuint64 st_create_image_handle(gl_context& ctx, const image_handle_object& image);

}  // namespace brelind
