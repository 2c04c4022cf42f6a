// The routines that read and write the texels of each format. A null slot means that the format has no such routine.
// Strides count bytes and may be negative; widths and heights count texels. No pointer needs any alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/format/pipe_format.h"

namespace brelind {

using pixel_row_function = void (*)(void* dst, const void* src, unsigned width);
using pixel_rect_function = void (*)(void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                                     unsigned width, unsigned height);
// Reads texel (i, j) of the block at `src`. Generated code calls these too.
using pixel_fetch_function = void (*)(void* dst, const void* src, unsigned i, unsigned j);

// "rgba" is four floats a texel, or four 32-bit integers for a pure integer format. Formats of one texel per block
// have the row routines and the others the rectangle routines.
struct pixel_format_unpack_record {
  pixel_row_function unpack_rgba_8unorm = nullptr;
  pixel_rect_function unpack_rgba_8unorm_rect = nullptr;
  pixel_fetch_function fetch_rgba_8unorm = nullptr;
  pixel_row_function unpack_rgba = nullptr;
  pixel_rect_function unpack_rgba_rect = nullptr;
  pixel_rect_function unpack_z_32unorm = nullptr;
  pixel_rect_function unpack_z_float = nullptr;
  pixel_rect_function unpack_s_8uint = nullptr;
};

// Packing depth keeps the texel's stencil, and the reverse.
struct pixel_format_pack_record {
  pixel_rect_function pack_rgba_8unorm = nullptr;
  pixel_rect_function pack_rgba_float = nullptr;
  pixel_rect_function pack_z_32unorm = nullptr;
  pixel_rect_function pack_z_float = nullptr;
  pixel_rect_function pack_s_8uint = nullptr;
  pixel_rect_function pack_rgba_uint = nullptr;
  pixel_rect_function pack_rgba_sint = nullptr;
};

const pixel_format_unpack_record& pixel_format_unpack_description(pipe_format format);
const pixel_format_pack_record& pixel_format_pack_description(pipe_format format);
pixel_fetch_function pixel_format_fetch_function(pipe_format format);

}  // namespace brelind
