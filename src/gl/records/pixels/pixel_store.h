// The parameters of glPixelStore, which say how an image lies in the application's memory or in a pixel buffer.
// A transfer that has to adjust them works on a copy.
#pragma once

#include "gl/records/buffers/buffer_object.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;

struct pixelstore_attrib {
  GLint alignment = 4;
  GLint row_length = 0, image_height = 0;  // 0: those of the image
  GLint skip_pixels = 0, skip_rows = 0, skip_images = 0;
  bool swap_bytes = false, lsb_first = false;
  bool invert = false;  // the top row comes first; only for packing
  GLint compressed_block_width = 0, compressed_block_height = 0, compressed_block_depth = 0, compressed_block_size = 0;

  // With a buffer, a transfer's pointer is an offset into it. Every copy holds a reference, so a transfer working on
  // one keeps the buffer even if its binding changes meanwhile.
  ref<gl_buffer_object> buffer;
};

// For images of our own: no padding, no skips and no buffer.
inline const pixelstore_attrib default_packing{.alignment = 1};

}  // namespace brelind
