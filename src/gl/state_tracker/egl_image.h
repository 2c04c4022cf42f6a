// EGL images as the storage of textures and renderbuffers.
// The handles are the window system's, which resolves them.
#pragma once

#include "gl/state_tracker/window_system.h"

namespace brelind {

struct gl_context;
struct gl_renderbuffer;
struct gl_texture_image;

bool st_validate_egl_image(gl_context& ctx, void* handle);

// `bind` has the pipe_bind_flags that the image is wanted for. False after recording an error.
bool st_get_egl_image(gl_context& ctx, void* handle, uint32_t bind, bool fixed_rate_compression, const char* caller,
                      st_egl_image& image);

// Defines `image`, and makes the EGL image the storage of its texture, whose kind the caller has checked to be the
// image's.
void st_bind_egl_image(gl_context& ctx, gl_texture_image& image, const st_egl_image& source, bool tex_storage);

// Records its own errors.
void st_egl_image_renderbuffer_storage(gl_context& ctx, gl_renderbuffer& renderbuffer, void* handle);

}  // namespace brelind
