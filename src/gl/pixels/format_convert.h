// Converts a rectangle of pixels between any two uncompressed colour formats, by the cheapest way that the pair allows.
// Every pixel transfer that the CPU performs ends here.
#pragma once

#include <cstddef>
#include <optional>

#include "gl/formats/array_format.h"
#include "khronos/gl.h"

namespace brelind {

// Both formats hold integers or neither does. Strides may be negative, and nothing is allocated.
// `rebase` is applied to the RGBA value of each pixel on the way. Pass linear formats unless sRGB is to be decoded
// or encoded, which happens only to and from ARRAY_FORMAT_RGBA_FLOAT32 and ARRAY_FORMAT_RGBA_UBYTE without `rebase`.
void format_convert(void* dst, format_code dst_format, ptrdiff_t dst_stride, const void* src, format_code src_format,
                    ptrdiff_t src_stride, unsigned width, unsigned height, std::optional<swizzle4> rebase = {});

// The swizzle that makes an RGBA value mean what it would in a base format (GL_LUMINANCE: red, red, red, one).
// Empty when it would change nothing.
std::optional<swizzle4> format_rgba_swizzle(GLenum base_format);

}  // namespace brelind
