/*
 * Computes where pixels, rows, images and compressed blocks lie in an application's memory under
 * its pixel-store settings, and copies or byte-swaps them there. Offsets are built from a padded
 * row size and a count of rows per image, multiplied in 128 bits and clamped only at the end.
 * Compressed images get a layout record instead, whose placement comes from the store and whose
 * amount of data comes from the format.
 */
#include "gl/pixels/client_image.h"

#include <algorithm>

#include "gl/formats/format_info.h"
#include "gl/formats/pixel_types.h"
#include "util/memory/streaming_copy.h"

namespace brelind {
namespace {

// Holds any product of three pixel-store parameters and a pixel size.
using wide = __int128;

// Only the upper end is clamped: 2^63 becomes INT64_MAX, while a negative value passes through as
// it is.
int64_t saturate(wide value) { return int64_t(std::min<wide>(value, INT64_MAX)); }

// A row length of 0 stands for the image's own width. Five pixels of 3 bytes make 15 bytes, which
// an alignment of 4 pads to 16; a bitmap 10 pixels wide takes 2 bytes, padded to 4.
int64_t padded_row_bytes(const pixelstore_attrib& store, GLsizei width, GLenum format, GLenum type) {
  const int64_t pixels = store.row_length ? store.row_length : width;
  const int64_t bytes = type == GL_BITMAP ? div_round_up(pixels, 8) : pixels * bytes_per_pixel(format, type);
  return align_up(bytes, store.alignment);
}

int64_t rows_per_image(const pixelstore_attrib& store, GLsizei height) {
  return store.image_height ? store.image_height : height;
}

template <class Word>
void swap_words(void* values, size_t count) {
  for (uint8_t* word = static_cast<uint8_t*>(values); count--; word += sizeof(Word))
    store_unaligned(word, byte_swap(load_unaligned<Word>(word)));
}

}  // namespace

// With 4-byte pixels, width 4, two skipped rows and one skipped pixel, row 3 starts at (2 + 3) *
// 16 + 4 = 84. If the store is inverted and the height is 4, row 3 is the first in memory after
// the skipped ones, at 2 * 16 + 4 = 36.
int64_t image_offset(unsigned dims, const pixelstore_attrib& store, GLsizei width, GLsizei height, GLenum format,
                     GLenum type, GLint image, GLint row, GLint column) {
  const wide images = wide{image} + (dims == 3 ? store.skip_images : 0);
  // Inversion turns the rows over where they lie; the skipped ones still come first.
  const wide rows = images * rows_per_image(store, height) + store.skip_rows + (store.invert ? height - 1 - row : row);
  const int64_t pixels = int64_t{store.skip_pixels} + column;
  return saturate(rows * padded_row_bytes(store, width, format, type) +
                  (type == GL_BITMAP ? pixels / 8 : pixels * bytes_per_pixel(format, type)));
}

// Finds the last pixel in memory, which is in row 0 when the rows are inverted. At least one byte
// is added, because a bitmap's offset names the whole byte that holds the pixel. The sum is made
// in 128 bits, so an offset that has already saturated cannot wrap.
int64_t image_end_offset(unsigned dims, const pixelstore_attrib& store, texture_size size, GLenum format, GLenum type) {
  const wide last = image_offset(dims, store, size.width, size.height, format, type, size.depth - 1,
                                 store.invert ? 0 : size.height - 1, size.width - 1);
  return saturate(last + std::max(bytes_per_pixel(format, type), 1));
}

// An inverted image has row 0 at its highest address, so a walk that starts at image_offset of row
// 0 must step backwards.
ptrdiff_t image_row_stride(const pixelstore_attrib& store, GLsizei width, GLenum format, GLenum type) {
  const int64_t bytes = padded_row_bytes(store, width, format, type);
  return store.invert ? -bytes : bytes;
}

// Stays positive under inversion, which turns over the rows inside each image but not the order of
// the images.
ptrdiff_t image_image_stride(const pixelstore_attrib& store, GLsizei width, GLsizei height, GLenum format,
                             GLenum type) {
  return saturate(wide{padded_row_bytes(store, width, format, type)} * rows_per_image(store, height));
}

void copy_rows(pixel_rows dst, const_pixel_rows src, size_t row_bytes, unsigned height) {
  copy_image_rows(dst.data, dst.stride, src.data, src.stride, row_bytes, height);
}

// Goes bit by bit, since the two sides may start at different bits and count them in opposite
// orders. The row pointers already include the whole skipped bytes; bitmap_bit adds only the
// remainder, so 10 skipped pixels are 1 byte in the pointer and 2 bits here.
void copy_bitmap(pixel_rows dst, const pixelstore_attrib& dst_store, const_pixel_rows src,
                 const pixelstore_attrib& src_store, GLsizei width, GLsizei height) {
  for (GLsizei y = 0; y < height; ++y)
    for (GLsizei x = 0; x < width; ++x)
      bitmap_bit(dst_store, x).write(dst.row(y), bitmap_bit(src_store, x).read(src.row(y)));
}

void swap2_array(void* values, size_t count) { swap_words<uint16_t>(values, count); }
void swap4_array(void* values, size_t count) { swap_words<uint32_t>(values, count); }

// One-byte types are left alone, and types larger than 4 bytes are swapped as a run of 4-byte
// words.
void swap_type_bytes(GLenum type, void* values, size_t bytes) {
  const int size = sizeof_packed_gl_type(type);
  if (size == 2) swap2_array(values, bytes / 2);
  if (size >= 4) swap4_array(values, bytes / 4);
}

// Swaps only the pixels of each row, so padding and neighbouring data between the rows stay
// unchanged.
void swap_image_bytes(GLenum format, GLenum type, pixel_rows rows, GLsizei width, GLsizei height) {
  const size_t row_bytes = size_t(width) * bytes_per_pixel(format, type);
  for (GLsizei y = 0; y < height; ++y) swap_type_bytes(type, rows.row(y), row_bytes);
}

uint64_t compressed_pixelstore::slice_stride() const {
  return saturate(wide{total_bytes_per_row} * total_rows_per_slice);
}

// The last slice counts only its copied rows, and the last row only its copied bytes. With 64 of
// 128 bytes per row, 4 of 8 rows and 2 slices, that is 1024 + 384 + 64 = 1472. The early return
// also keeps the unsigned counts from wrapping at 0 - 1.
uint64_t compressed_pixelstore::total_size() const {
  if (!copy_slices || !copy_rows_per_slice) return 0;
  return saturate(skip_bytes + wide{slice_stride()} * (copy_slices - 1) +
                  wide{total_bytes_per_row} * (copy_rows_per_slice - 1) + copy_bytes_per_row);
}

compressed_pixelstore compute_compressed_pixelstore(unsigned dims, pipe_format format, texture_size size,
                                                    const pixelstore_attrib& store) {
  const block_size block = format_get_block_size(format);
  const uint64_t row_bytes = format_row_stride(format, size.width);
  const unsigned rows = div_round_up<unsigned>(size.height, block.height);
  compressed_pixelstore layout{0, row_bytes, row_bytes, rows, rows, div_round_up<unsigned>(size.depth, block.depth)};

  // The application's block dimensions only place the data. How much of it there is follows from the format.
  const uint64_t block_bytes = store.compressed_block_size;
  // Without a block size the store cannot place anything, and the data is taken as tightly packed
  // from the pointer on.
  if (!block_bytes) return layout;
  wide skip = 0;
  if (const unsigned width = store.compressed_block_width) {
    if (store.row_length) layout.total_bytes_per_row = div_round_up<unsigned>(store.row_length, width) * block_bytes;
    skip += store.skip_pixels / width * block_bytes;
  }
  // The order of these steps matters: skipped rows are measured with the row size set just above,
  // and skipped images with a slice stride that needs both the row size and the row count.
  if (const unsigned height = store.compressed_block_height; height && dims > 1) {
    if (store.image_height) layout.total_rows_per_slice = div_round_up<unsigned>(store.image_height, height);
    skip += wide{store.skip_rows / height} * layout.total_bytes_per_row;
  }
  if (const unsigned depth = store.compressed_block_depth; depth && dims > 2)
    skip += wide{store.skip_images / depth} * layout.slice_stride();
  layout.skip_bytes = saturate(skip);
  return layout;
}

}  // namespace brelind
