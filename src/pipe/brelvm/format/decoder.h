// Texels decoded on the host for code that reads the format from a texture's record. Code that samples many formats
// then needs one variant for each kind of format rather than one for each format, and no format costs a module of its
// own: plain formats are decoded by one routine that reads each component's layout from a table made once, blocks by
// routines of their own.
#pragma once

#include <cstdint>

#include "pipe/brelvm/format/fetch.h"

namespace brelind {

// The lanes that one call takes. Lanes are 32-bit words: byte offsets from `base`, and columns and rows within blocks;
// the results are four rows of lanes, R, G, B and A, as the bits of brelvm_vec_type_for_format.
inline constexpr unsigned brelvm_decoder_lanes = 16;

// Everything but the decoding is the same for all formats of one kind: the size of blocks and texels, the type and
// constant components of the results and whether a depth reference is clamped. In keys, the first format of the kind
// stands for the others. None for a format whose code stays in its variants: with none, and the plain 8-bit formats
// that the byte filter reads.
pipe_format brelvm_decoder_stand_in(pipe_format format);
// For keys that leave the layout of texels to the record too: the format that stands for every format with a stand-in
// whose texels decode to the same type, floats or signed or unsigned integers. None for a format without a stand-in.
pipe_format brelvm_decoder_layout_stand_in(pipe_format format);
// The same for a unit that the byte filter reads: the stand-in for every format with a stand-in whose channels fit
// 8-bit unsigned normalised ones; none for another.
pipe_format brelvm_decoder_byte_stand_in(pipe_format format);

// Generated code: the texels of the format whose number a run-time value holds, which must be of the kind that
// `stand_in` stands for. A format of another kind reads as zero. Where the address holds a row stride of blocks, the
// stand-in is a layout stand-in, and the routine finds the blocks of the format itself.
jit_vec4 brelvm_decode_texels(const jit_value& format, pipe_format stand_in, const brelvm_texel_address& at);

// Generated code, for a byte stand-in: one word for each lane of the texel's R, G, B and A bytes, as brelvm_fetch_rgba8
// gives them, of the format whose number a run-time value holds. The address holds the row stride of blocks.
jit_value brelvm_decode_rgba8(const jit_value& format, pipe_format stand_in, const brelvm_texel_address& at);

// The host routine that generated code calls: the same bits as brelvm_fetch_texels_soa gives in generated code for
// this processor, for `brelvm_decoder_lanes` texels.
void brelvm_host_decode_texels(uint32_t format, uint32_t stand_in, const uint8_t* base, const int32_t* offsets,
                               const int32_t* i, const int32_t* j, uint32_t* texels);
// The same for a layout stand-in: `offsets` are those of the images, `x` and `y` the texels' columns and rows in them,
// and `row_strides` the bytes from one row of blocks to the next.
void brelvm_host_decode_texels_at(uint32_t format, uint32_t stand_in, const uint8_t* base, const int32_t* offsets,
                                  const int32_t* x, const int32_t* y, const int32_t* row_strides, uint32_t* texels);
// brelvm_decode_rgba8's, which writes one word for each lane.
void brelvm_host_decode_rgba8_at(uint32_t format, uint32_t stand_in, const uint8_t* base, const int32_t* offsets,
                                 const int32_t* x, const int32_t* y, const int32_t* row_strides, uint32_t* texels);

}  // namespace brelind
