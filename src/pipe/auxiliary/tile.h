// Reading and writing a rectangle of a mapped texture, clipped to the mapped box, from whose corner x and y count.
// An RGBA tile has four 32-bit values for each pixel and keeps its full width as row pitch, however it is clipped.
#pragma once

#include "pipe/interface/resource.h"

namespace brelind {

struct tile_rect {
  unsigned x, y, width, height;
};

// Blocks of the resource's format. A stride of 0 means tightly packed.
void tile_read_raw(const pipe_transfer& transfer, const void* map, tile_rect rect, void* dst, size_t dst_stride);
void tile_write_raw(const pipe_transfer& transfer, void* map, tile_rect rect, const void* src, size_t src_stride);

// Depth is read as a float, and stencil without depth as an integer, into all four values. Neither is written.
void tile_read_rgba(const pipe_transfer& transfer, const void* map, tile_rect rect, pipe_format format, void* dst);
void tile_write_rgba(const pipe_transfer& transfer, void* map, tile_rect rect, pipe_format format, const void* src);

}  // namespace brelind
