// Turns the application's pixels into the texels of a texture on the CPU: by a plain copy when the layouts agree,
// and otherwise by conversion, pixel-transfer operations and compression as needed.
#pragma once

#include "gl/pixels/client_image.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct pixel_state;

// One mapped slice. The base format is the texture's, which may have fewer channels than the pixel format.
struct texstore_destination {
  pixel_rows rows;
  pipe_format format;
  GLenum base_format;
};

// Stores image number `image` of the source, whose buffer is already mapped. Depth alone, or stencil alone, keeps the
// other half of a combined format. False for a compressed format that has no encoder, or when working memory cannot
// be had.
bool texstore_image(gl_context& ctx, unsigned dims, const texstore_destination& dst, GLsizei width, GLsizei height,
                    GLenum format, GLenum type, const void* pixels, const pixelstore_attrib& unpack, GLint image = 0);

bool texstore_needs_transfer_ops(const pixel_state& pixel, GLenum base_format, pipe_format dst_format);
bool texstore_can_use_memcpy(const pixel_state& pixel, GLenum base_format, pipe_format dst_format, GLenum format,
                             GLenum type, const pixelstore_attrib& unpack);

// In either direction between a texture of `stored_format` and the application's data of `type`.
void copy_ycbcr_rows(pixel_rows dst, const_pixel_rows src, GLsizei width, GLsizei height, pipe_format stored_format,
                     GLenum type, bool swap_bytes);

}  // namespace brelind
