// Templates of what zarn's tests make most: buffers of bytes, 2D images of one level that may have several layers,
// and surfaces of the first level. A test sets any other field on the copy that it gets.
#pragma once

#include <cstdint>

#include "pipe/interface/resource.h"

namespace brelind {

inline constexpr uint32_t sampled_render_target = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET;

// A buffer of `size` bytes.
pipe_resource buffer_template(uint32_t size, pipe_resource_usage usage = PIPE_USAGE_DEFAULT, uint32_t bind = 0);
// A 2D image of one level, or a 2D array where it has more than one layer.
pipe_resource image_template(pipe_format format, uint32_t width, uint16_t height, uint32_t bind = sampled_render_target,
                             uint16_t layers = 1);
// A surface of level 0, of the layers from `first_layer` to `last_layer`.
pipe_surface surface_template(pipe_format format, uint16_t first_layer = 0, uint16_t last_layer = 0);

}  // namespace brelind
