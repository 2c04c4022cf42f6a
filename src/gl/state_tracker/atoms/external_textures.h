// YUV textures of EGL images. Where the driver cannot sample one as it is, each plane is sampled as a texture of its
// own, through samplers that the program does not use, and the fragment shader converts the colour.
#pragma once

#include <optional>

#include "gl/state_tracker/shaders/variant.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct gl_texture_object;

struct yuv_sampling {
  yuv_layout layout;
  unsigned extra_planes = 0;
  pipe_format plane_format = PIPE_FORMAT_NONE;  // of each of those
};

// Whether a surface format that cannot be converted is said: as the fragment shader's key is built.
enum class unhandled_surface { silent, printed };

// Nothing for a texture that is sampled like any other.
std::optional<yuv_sampling> yuv_sampling_of(const gl_texture_object& texture,
                                            unhandled_surface report = unhandled_surface::silent);

}  // namespace brelind
