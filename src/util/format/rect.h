// Copies and conversions of rectangles and rows of texels. Coordinates and sizes count texels, strides bytes.
// A conversion returns false, and writes nothing, when the format has no routine for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/format/pipe_format.h"

namespace brelind {

// Copies whole blocks, unconverted. With a negative source stride the copy starts at row `src_y` and walks upward.
void format_translate_rect(void* dst, pipe_format format, ptrdiff_t dst_stride, unsigned dst_x, unsigned dst_y,
                           unsigned width, unsigned height, const void* src, ptrdiff_t src_stride, unsigned src_x,
                           unsigned src_y);

// To and from RGBA: four floats a texel, or four 32-bit integers for a pure integer format.
bool format_unpack_rect_rgba(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                             unsigned width, unsigned height);
bool format_pack_rect_rgba(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                           unsigned width, unsigned height);

// To 8-bit unsigned normalized RGBA.
bool format_unpack_rect_rgba_8unorm(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src,
                                    ptrdiff_t src_stride, unsigned width, unsigned height);

// The same for the rectangle at (x, y) of an image, where (x, y) is the corner of a block.
bool format_read_rect_rgba(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* image,
                           ptrdiff_t image_stride, unsigned x, unsigned y, unsigned width, unsigned height);
bool format_write_rect_rgba(pipe_format format, const void* src, ptrdiff_t src_stride, void* image,
                            ptrdiff_t image_stride, unsigned x, unsigned y, unsigned width, unsigned height);

// Single rows. Packing depth keeps the texels' stencil, and the reverse.
inline bool format_unpack_rgba(pipe_format format, void* dst, const void* src, unsigned width) {
  return format_unpack_rect_rgba(format, dst, 0, src, 0, width, 1);
}
inline bool format_pack_rgba(pipe_format format, void* dst, const void* src, unsigned width) {
  return format_pack_rect_rgba(format, dst, 0, src, 0, width, 1);
}
bool format_unpack_z_float(pipe_format format, float* dst, const void* src, unsigned width);
bool format_unpack_z_32unorm(pipe_format format, uint32_t* dst, const void* src, unsigned width);
bool format_unpack_s_8uint(pipe_format format, uint8_t* dst, const void* src, unsigned width);
bool format_pack_z_float(pipe_format format, void* dst, const float* src, unsigned width);
bool format_pack_z_32unorm(pipe_format format, void* dst, const uint32_t* src, unsigned width);
bool format_pack_s_8uint(pipe_format format, void* dst, const uint8_t* src, unsigned width);

}  // namespace brelind
