// Reading and writing texels of any format from generated code. The format is known while generating, so each gets
// the cheapest code that its layout allows.
#pragma once

#include "pipe/brelvm/core/module.h"
#include "util/format/description.h"

namespace brelind {

// Where one texel per lane lies.
struct brelvm_texel_address {
  jit_value base;     // a scalar pointer
  jit_value offsets;  // of each texel's block, as for brelvm_gather
  jit_value i, j;     // column and row within the block; only for formats with several texels in one
  // Where a decoder finds the blocks of the format that it reads (brelvm_decode_texels): the bytes from one row of
  // blocks to the next. `offsets` are then those of the images, and i and j the texels' columns and rows in them.
  jit_value block_row_stride;
};

// R, G, B and A in the type that brelvm_vec_type_for_format gives. A format that nothing can decode reads as zero.
jit_vec4 brelvm_fetch_texels_soa(const format_description& format, const brelvm_texel_address& at);

// One 32-bit lane per texel with R in its low byte, for formats that fit 8-bit unsigned normalised channels.
jit_value brelvm_fetch_rgba8(const format_description& format, const brelvm_texel_address& at);

// The texels side by side, in lanes of the kind and width of `type`. Pure integers come as their bits in 32-bit floats.
jit_value brelvm_fetch_rgba_aos(const format_description& format, brelvm_vec_type type, const brelvm_texel_address& at);

// Writes the lanes for which the condition holds, if brelvm_pack_rgba_soa can encode the format.
void brelvm_store_rgba_soa(const format_description& format, const brelvm_texel_address& at, const jit_vec4& color,
                           const jit_value& condition);

}  // namespace brelind
