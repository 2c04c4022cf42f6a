// Where the pixels of an application's image lie (OpenGL 4.5, section 8.4.4.1). The format and type must be a valid
// pair. Offsets saturate rather than wrap, so that a test against the end of a buffer can trust them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/records/pixels/pixel_store.h"
#include "gl/records/textures/texture_target.h"

namespace brelind {

// Skipped images count only when `dims` is 3. For GL_BITMAP it is the byte that holds the pixel.
int64_t image_offset(unsigned dims, const pixelstore_attrib& store, GLsizei width, GLsizei height, GLenum format,
                     GLenum type, GLint image = 0, GLint row = 0, GLint column = 0);

// One past the last byte of a transfer that is not empty.
int64_t image_end_offset(unsigned dims, const pixelstore_attrib& store, texture_size size, GLenum format, GLenum type);

// Negative when the rows are inverted.
ptrdiff_t image_row_stride(const pixelstore_attrib& store, GLsizei width, GLenum format, GLenum type);
ptrdiff_t image_image_stride(const pixelstore_attrib& store, GLsizei width, GLsizei height, GLenum format, GLenum type);

// `pointer` may be an offset into a pixel buffer, and so null.
inline const uint8_t* offset_pointer(const void* pointer, int64_t offset) {
  return reinterpret_cast<const uint8_t*>(uintptr_t(pointer) + offset);
}
inline uint8_t* offset_pointer(void* pointer, int64_t offset) {
  return reinterpret_cast<uint8_t*>(uintptr_t(pointer) + offset);
}

template <class Void>
auto* image_address(unsigned dims, const pixelstore_attrib& store, Void* pixels, GLsizei width, GLsizei height,
                    GLenum format, GLenum type, GLint image = 0, GLint row = 0, GLint column = 0) {
  return offset_pointer(pixels, image_offset(dims, store, width, height, format, type, image, row, column));
}

template <class Void>
auto* image_address_2d(const pixelstore_attrib& store, Void* pixels, GLsizei width, GLsizei height, GLenum format,
                       GLenum type, GLint row = 0, GLint column = 0) {
  return image_address(2, store, pixels, width, height, format, type, 0, row, column);
}

// Rows of pixels anywhere in memory, such as a mapping gives. Null when the mapping has failed.
template <class Byte>
struct basic_pixel_rows {
  Byte* data = nullptr;
  ptrdiff_t stride = 0;

  Byte* row(ptrdiff_t index) const { return data + index * stride; }
  explicit operator bool() const { return data != nullptr; }
  operator basic_pixel_rows<const Byte>() const { return {data, stride}; }
};
using pixel_rows = basic_pixel_rows<uint8_t>;
using const_pixel_rows = basic_pixel_rows<const uint8_t>;

// The rows of one image of an application's.
template <class Void>
auto image_rows(unsigned dims, const pixelstore_attrib& store, Void* pixels, GLsizei width, GLsizei height,
                GLenum format, GLenum type, GLint image = 0) {
  return basic_pixel_rows{image_address(dims, store, pixels, width, height, format, type, image),
                          image_row_stride(store, width, format, type)};
}

// The place of a pixel in a row of GL_BITMAP data, counted from the byte that holds the row's first pixel.
struct bitmap_bit {
  bitmap_bit(const pixelstore_attrib& store, size_t column) {
    const size_t position = store.skip_pixels % 8 + column;
    byte = position / 8;
    mask = store.lsb_first ? 1 << position % 8 : 0x80 >> position % 8;
  }

  bool read(const uint8_t* row) const { return row[byte] & mask; }
  void write(uint8_t* row, bool value) const { row[byte] = value ? row[byte] | mask : row[byte] & ~mask; }

  size_t byte;
  uint8_t mask;
};

// In one piece when neither side has gaps.
void copy_rows(pixel_rows dst, const_pixel_rows src, size_t row_bytes, unsigned height);
// Each side has the bit order and the skipped pixels of its store. Other bits of `dst` are kept.
void copy_bitmap(pixel_rows dst, const pixelstore_attrib& dst_store, const_pixel_rows src,
                 const pixelstore_attrib& src_store, GLsizei width, GLsizei height);

// In place; no alignment is needed.
void swap2_array(void* values, size_t count);
void swap4_array(void* values, size_t count);
// Reverses the bytes of every component, or packed word.
void swap_type_bytes(GLenum type, void* values, size_t bytes);
void swap_image_bytes(GLenum format, GLenum type, pixel_rows rows, GLsizei width, GLsizei height);

// The layout of compressed data in the application's memory. Rows are rows of blocks.
struct compressed_pixelstore {
  uint64_t skip_bytes;
  uint64_t copy_bytes_per_row, total_bytes_per_row;
  unsigned copy_rows_per_slice, total_rows_per_slice;
  unsigned copy_slices;

  uint64_t slice_stride() const;
  // From the application's pointer to the end of the last block.
  uint64_t total_size() const;
};

compressed_pixelstore compute_compressed_pixelstore(unsigned dims, pipe_format format, texture_size size,
                                                    const pixelstore_attrib& store);

}  // namespace brelind
