/*
 * Finds where a rectangle starts inside an image and hands it to the copy or conversion routine of
 * its format. The entry points that take coordinates turn them into a byte offset first, and
 * reading and writing then continue through the same calls that serve a bare pointer. Each
 * converter looks up its routine in the pack or unpack record of the format and returns whether
 * there was one. The depth and stencil rows share one helper that treats a row as a rectangle of
 * height one. Nothing is kept between calls.
 */
#include "util/format/rect.h"

#include <cstdlib>

#include "util/format/access.h"
#include "util/format/queries.h"
#include "util/format/texel/routines.h"
#include "util/memory/streaming_copy.h"

namespace brelind {
namespace {

// The divisions round down, so any texel of a block gives the block's first byte. With 4x4 blocks
// of 16 bytes and a stride of 256, texel (8, 4) lies at 1 * 256 + 2 * 16 = 288. The products are
// signed, so a negative stride gives a negative offset.
ptrdiff_t block_offset(pipe_format format, ptrdiff_t stride, unsigned x, unsigned y) {
  const format_description& desc = pixel_format_description(format);
  return ptrdiff_t{y / desc.block_height} * stride + ptrdiff_t{x / desc.block_width} * desc.block_bytes();
}

// A routine for whole rectangles wins over one for rows, which is run once for each row. With
// neither, `dst` stays untouched and the result is false.
bool unpack_rect(pixel_rect_function rect, pixel_row_function row, void* dst, ptrdiff_t dst_stride, const void* src,
                 ptrdiff_t src_stride, unsigned width, unsigned height) {
  if (rect)
    rect(dst, dst_stride, src, src_stride, width, height);
  else if (row)
    for_each_row(row, dst, dst_stride, src, src_stride, width, height);
  return rect || row;
}

// With a height of one there is no second row to step to, so both strides can be zero.
bool convert_row(pixel_rect_function convert, void* dst, const void* src, unsigned width) {
  if (convert) convert(dst, 0, src, 0, width, 1);
  return convert;
}

}  // namespace

void format_translate_rect(void* dst, pipe_format format, ptrdiff_t dst_stride, unsigned dst_x, unsigned dst_y,
                           unsigned width, unsigned height, const void* src, ptrdiff_t src_stride, unsigned src_x,
                           unsigned src_y) {
  // From here on the copy counts bytes and rows of blocks, not texels.
  const ptrdiff_t row_bytes = format_stride(format, width), rows = format_blocks_y(format, height);
  // An empty rectangle leaves before any address is formed.
  if (row_bytes == 0 || rows == 0) return;
  uint8_t* to = static_cast<uint8_t*>(dst) + block_offset(format, dst_stride, dst_x, dst_y);
  // The sign of the source stride only gives the direction of the walk, so the start is found with
  // its magnitude. With one-row blocks, a stride of -256 and `src_y` 4, the copy starts 1024 bytes
  // in and goes on to row 3. The destination offset keeps its sign.
  const uint8_t* from = static_cast<const uint8_t*>(src) + block_offset(format, std::abs(src_stride), src_x, src_y);
  // The two images may be one, and GL allows a copy between overlapping rectangles.
  copy_image_rows(to, dst_stride, from, src_stride, row_bytes, rows);
}

bool format_unpack_rect_rgba(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                             unsigned width, unsigned height) {
  const pixel_format_unpack_record& ops = pixel_format_unpack_description(format);
  return unpack_rect(ops.unpack_rgba_rect, ops.unpack_rgba, dst, dst_stride, src, src_stride, width, height);
}

bool format_unpack_rect_rgba_8unorm(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src,
                                    ptrdiff_t src_stride, unsigned width, unsigned height) {
  const pixel_format_unpack_record& ops = pixel_format_unpack_description(format);
  return unpack_rect(ops.unpack_rgba_8unorm_rect, ops.unpack_rgba_8unorm, dst, dst_stride, src, src_stride, width,
                     height);
}

bool format_pack_rect_rgba(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                           unsigned width, unsigned height) {
  const pixel_format_pack_record& ops = pixel_format_pack_description(format);
  // Packing has a separate slot for each type of source component, so the format decides how `src`
  // is read. Unpacking needs no such choice, since one slot serves integer and other formats
  // alike.
  const pixel_rect_function pack = format_is_pure_uint(format)   ? ops.pack_rgba_uint
                                   : format_is_pure_sint(format) ? ops.pack_rgba_sint
                                                                 : ops.pack_rgba_float;
  if (pack) pack(dst, dst_stride, src, src_stride, width, height);
  return pack;
}

bool format_read_rect_rgba(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* image,
                           ptrdiff_t image_stride, unsigned x, unsigned y, unsigned width, unsigned height) {
  // Only the image is offset; `dst` receives the rectangle from its own first byte. An (x, y)
  // inside a block would be rounded down, and the conversion would start too far left or up.
  const uint8_t* src = static_cast<const uint8_t*>(image) + block_offset(format, image_stride, x, y);
  return format_unpack_rect_rgba(format, dst, dst_stride, src, image_stride, width, height);
}

bool format_write_rect_rgba(pipe_format format, const void* src, ptrdiff_t src_stride, void* image,
                            ptrdiff_t image_stride, unsigned x, unsigned y, unsigned width, unsigned height) {
  // Here the image is the destination, so its stride goes with `dst`, and the caller's texels are
  // read from the start of `src`.
  uint8_t* dst = static_cast<uint8_t*>(image) + block_offset(format, image_stride, x, y);
  return format_pack_rect_rgba(format, dst, image_stride, src, src_stride, width, height);
}

bool format_unpack_z_float(pipe_format format, float* dst, const void* src, unsigned width) {
  return convert_row(pixel_format_unpack_description(format).unpack_z_float, dst, src, width);
}

bool format_unpack_z_32unorm(pipe_format format, uint32_t* dst, const void* src, unsigned width) {
  return convert_row(pixel_format_unpack_description(format).unpack_z_32unorm, dst, src, width);
}

bool format_unpack_s_8uint(pipe_format format, uint8_t* dst, const void* src, unsigned width) {
  return convert_row(pixel_format_unpack_description(format).unpack_s_8uint, dst, src, width);
}

bool format_pack_z_float(pipe_format format, void* dst, const float* src, unsigned width) {
  return convert_row(pixel_format_pack_description(format).pack_z_float, dst, src, width);
}

bool format_pack_z_32unorm(pipe_format format, void* dst, const uint32_t* src, unsigned width) {
  return convert_row(pixel_format_pack_description(format).pack_z_32unorm, dst, src, width);
}

bool format_pack_s_8uint(pipe_format format, void* dst, const uint8_t* src, unsigned width) {
  return convert_row(pixel_format_pack_description(format).pack_s_8uint, dst, src, width);
}

}  // namespace brelind
