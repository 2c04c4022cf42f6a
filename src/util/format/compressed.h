// Whole images of the block-compressed formats (S3TC, RGTC, LATC, ETC1, ETC2, EAC, BPTC, FXT1 and 2-D ASTC), to and
// from the plain format that each decodes to. The stride of a compressed image is the bytes of one row of blocks.
#pragma once

#include <cstddef>

#include "util/format/pipe_format.h"

namespace brelind {

// The plain format that holds a decoded texel exactly, or PIPE_FORMAT_NONE when there is no decoder:
//   RGTC and LATC     R8, R8G8, L8 or L8A8, signed or unsigned as the format is
//   EAC R11 and RG11  R16 or R16G16, likewise
//   BPTC float        R32G32B32X32_FLOAT
//   all others        R8G8B8A8 or R8G8B8X8, linear or sRGB as the format is
// The decoders write an X channel as one, so it may also be read as alpha.
pipe_format format_decoded_format(pipe_format format);

// Only the texels inside width x height are touched on the plain side. Both return false when the format has no such
// codec: ETC and ASTC have no encoder.
bool format_decompress_rect(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                            unsigned width, unsigned height);
bool format_compress_rect(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                          unsigned width, unsigned height);
// Whether format_compress_rect can encode the format.
bool format_can_compress(pipe_format format);

}  // namespace brelind
