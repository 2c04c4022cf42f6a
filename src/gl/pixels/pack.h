// Writes pixels in the application's layouts: the common end of glReadPixels and glGetTexImage.
// The memory is already mapped, and need not be aligned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "gl/formats/array_format.h"
#include "gl/pixels/client_image.h"

namespace brelind {

// One row each, with byte swapping but without pixel-transfer operations.
void pack_stencil_span(std::span<const uint8_t> stencil, GLenum type, void* dst, const pixelstore_attrib& pack);
void pack_depth_row(std::span<const float> depth, GLenum type, void* dst, const pixelstore_attrib& pack);

// A rectangle that is being read, in one of our formats.
struct stored_pixels {
  const_pixel_rows rows;
  pipe_format format = PIPE_FORMAT_NONE;
};

// Where it goes.
struct pack_destination {
  pixel_rows rows;
  GLsizei width, height;
  GLenum format, type;
  const pixelstore_attrib& pack;
};

// For GL_DEPTH_COMPONENT, GL_STENCIL_INDEX and GL_DEPTH_STENCIL; a source that the format does not need may be empty.
// `transfer` applies the context's pixel-transfer operations. When a working row cannot be had, these two record
// GL_OUT_OF_MEMORY and write nothing.
void pack_depth_stencil_image(gl_context& ctx, const pack_destination& dst, stored_pixels depth, stored_pixels stencil,
                              bool transfer);

// `base_format` is that of the texture or renderbuffer, which may have fewer channels than its pixel format.
// Luminance is the red channel or, with `sum_luminance`, the sum of red, green and blue. sRGB is not decoded.
void pack_color_image(gl_context& ctx, const pack_destination& dst, stored_pixels src, GLenum base_format,
                      uint32_t transfer_ops, bool sum_luminance);

// A slice of a texture of any format: depth and stencil without pixel-transfer operations, YCbCr as it is stored, and
// compressed blocks decoded first (a format without a decoder reads as zeros). `base_format` is the texture's.
// Its allocation failures are GL_OUT_OF_MEMORY in glGetTexImage, the one reader of texture slices.
void pack_texture_slice(gl_context& ctx, const pack_destination& dst, stored_pixels src, GLenum base_format);

// `source` is in default_packing. Bits of the destination outside the bitmap are kept.
void pack_bitmap(GLsizei width, GLsizei height, const uint8_t* source, void* dst, const pixelstore_attrib& pack);
void pack_polygon_stipple(std::span<const uint32_t, 32> pattern, void* dst, const pixelstore_attrib& pack);

}  // namespace brelind
