// Converts a run of pixels from one array layout to another: the type of the channels, their number and their order.
#pragma once

#include <cstddef>

#include "gl/formats/array_format.h"

namespace brelind {

// Destination channel i takes source channel swizzle[i], or the constant zero or one; a selector that names no source
// channel gives zero. With `normalized`, integers stand for fractions; without, for themselves, and they saturate.
// `dst` may be `src` when the two pixels have the same size. Neither needs any alignment.
void swizzle_and_convert(void* dst, array_type dst_type, unsigned dst_channels, const void* src, array_type src_type,
                         unsigned src_channels, const swizzle4& swizzle, bool normalized, size_t count);

}  // namespace brelind
