// Converts a run of pixels from one array layout to another: the type of the channels, their number and their order.
#pragma once

#include <cstddef>

#include "gl/formats/array_format.h"

namespace brelind {

// Destination channel i takes source channel swizzle[i], or the constant zero or one. A channel whose content does not
// matter (FORMAT_SWIZZLE_NONE) gets zero, or the source channel of its place where no channel moves. With `normalized`,
// integers stand for fractions; without, for themselves, and they saturate. `dst` may be `src` when the two pixels have
// the same size. Neither needs any alignment.
void swizzle_and_convert(void* dst, array_type dst_type, unsigned dst_channels, const void* src, array_type src_type,
                         unsigned src_channels, const swizzle4& swizzle, bool normalized, size_t count);

}  // namespace brelind
