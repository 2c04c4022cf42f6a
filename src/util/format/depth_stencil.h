// Joins a depth image and an image of stencil bytes into PIPE_FORMAT_Z24_UNORM_S8_UINT texels.
#pragma once

#include <cstddef>

namespace brelind {

// The depth is the low 24 bits of 32-bit words.
void pack_z24s8_from_separate(void* dst, ptrdiff_t dst_stride, const void* depth, ptrdiff_t depth_stride,
                              const void* stencil, ptrdiff_t stencil_stride, unsigned width, unsigned height);

void pack_z24s8_from_separate_float(void* dst, ptrdiff_t dst_stride, const void* depth, ptrdiff_t depth_stride,
                                    const void* stencil, ptrdiff_t stencil_stride, unsigned width, unsigned height);

}  // namespace brelind
