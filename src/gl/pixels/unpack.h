// Reads indices, stencil, depth and bitmaps from the application's layouts, applying the pixel-transfer operations.
// The memory is already mapped, and need not be aligned. Colours go through format_convert instead.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gl/pixels/client_image.h"
#include "gl/records/state/matrix.h"

namespace brelind {

// A pixel of GL_FLOAT_32_UNSIGNED_INT_24_8_REV: the depth, then a word whose low 8 bits hold the stencil value.
struct float_depth_stencil_pair {
  float depth;
  uint32_t stencil;
};
static_assert(sizeof(float_depth_stencil_pair) == 8);

// One row each. `src` is its first pixel, or the byte that holds it. When a working span cannot be had, they record
// GL_OUT_OF_MEMORY and leave `dst` as it was.
void extract_uint_indexes(std::span<uint32_t> dst, GLenum type, const void* src, const pixelstore_attrib& unpack);
void unpack_stencil_span(gl_context& ctx, std::span<uint8_t> dst, GLenum type, const void* src,
                         const pixelstore_attrib& unpack);
// Writes only the stencil words, leaving the depth.
void unpack_stencil_span(gl_context& ctx, std::span<float_depth_stencil_pair> dst, GLenum type, const void* src,
                         const pixelstore_attrib& unpack);
// The results lie in [0, 1].
void _vorl_unpack_depth_span(gl_context& ctx, std::span<float> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack);
// The same as fractions of 2^32 - 1. Unsigned sources lose no bits unless they have to be scaled.
void _vorl_unpack_depth_span(gl_context& ctx, std::span<uint32_t> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack);
// As fractions of 2^16 - 1, truncated.
void _vorl_unpack_depth_span(gl_context& ctx, std::span<uint16_t> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack);
// Writes only the depth words, in [0, 1], leaving the stencil.
void _vorl_unpack_depth_span(gl_context& ctx, std::span<float_depth_stencil_pair> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack);
void unpack_color_index_span(gl_context& ctx, std::span<vec4f> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack);

// A copy in default_packing. Null when there are no pixels, or the format and type are no pair.
std::unique_ptr<uint8_t[]> unpack_image(unsigned dims, texture_size size, GLenum format, GLenum type,
                                        const void* pixels, const pixelstore_attrib& unpack);

// One word for each row, the leftmost pixel in the top bit.
void unpack_polygon_stipple(const void* pixels, std::span<uint32_t, 32> pattern, const pixelstore_attrib& unpack);

// Stores `value` for each bit that is set, and leaves the other bytes of `dst` alone.
void expand_bitmap(GLsizei width, GLsizei height, const pixelstore_attrib& unpack, const void* bitmap, pixel_rows dst,
                   uint8_t value);

}  // namespace brelind
