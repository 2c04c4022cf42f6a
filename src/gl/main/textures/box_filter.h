// The filter with which the CPU makes a mipmap level: each texel is the mean of the two, four or eight above it.
// It works for every uncompressed format, and allocates nothing.
#pragma once

#include <span>

#include "gl/pixels/client_image.h"

namespace brelind {

// Makes one slice, of half the width and height or at least 1, from one source slice or two. A last odd row or column
// is dropped. sRGB is filtered as linear values; 8-bit normalised channels are averaged with truncation.
void box_filter_slice(pipe_format format, std::span<const const_pixel_rows> sources, unsigned width, unsigned height,
                      pixel_rows dst);

}  // namespace brelind
