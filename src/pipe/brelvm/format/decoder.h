// Texels decoded by functions of their own, one for each format, which code reaches through the format number in a
// texture's record. Code that samples many formats then needs one variant for each kind of format rather than one for
// each format, and the decoders are generated once in the process, or loaded from the disk cache.
#pragma once

#include <cstdint>

#include "pipe/brelvm/format/fetch.h"
#include "util/hash/digest.h"
#include "util/os/jit_entry.h"

namespace brelind {

struct brelvm_cached_code;

// The lanes that a decoder takes at once. Lanes are 32-bit words: byte offsets from `base`, and columns and rows
// within blocks; the results are four rows of lanes, R, G, B and A, as the bits of brelvm_vec_type_for_format.
inline constexpr unsigned brelvm_decoder_lanes = 16;
using brelvm_texel_decoder = void(const uint8_t* base, const int32_t* offsets, const int32_t* i, const int32_t* j,
                                  uint32_t* texels);

// Everything but the decoding is the same for all formats of one kind: the size of blocks and texels, the type and
// constant components of the results and whether a depth reference is clamped. In keys, the first format of the kind
// stands for the others. None for a format whose code stays in its variants: with none, and the plain 8-bit formats
// that the byte filter reads.
pipe_format brelvm_decoder_stand_in(pipe_format format);

// Generated code: the texels of the format whose number a run-time value holds, which must be of the kind that
// `stand_in` stands for. A format of another kind reads as zero.
jit_vec4 brelvm_decode_texels(const jit_value& format, pipe_format stand_in, const brelvm_texel_address& at);

// The decoder of a format, made on first use; null if none can be made.
jit_entry<brelvm_texel_decoder> brelvm_texel_decoder_of(pipe_format format);

// Has a background thread make the decoder, unless it is made or being made.
void brelvm_prepare_texel_decoder(pipe_format format);

// Where decoders are kept between processes. The last screen to open its cache lends it until it forgets it, which
// waits for the decoders still being made.
struct brelvm_decoder_disk_cache {
  void* cookie = nullptr;
  void (*find)(void* cookie, brelvm_cached_code& code, const sha1_digest& key) = nullptr;
  void (*insert)(void* cookie, const brelvm_cached_code& code, const sha1_digest& key) = nullptr;
};
void brelvm_lend_decoder_disk_cache(const brelvm_decoder_disk_cache& cache);
void brelvm_forget_decoder_disk_cache(const void* cookie);

// The host routine that generated code calls.
void brelvm_host_decode_texels(uint32_t format, uint32_t stand_in, const uint8_t* base, const int32_t* offsets,
                               const int32_t* i, const int32_t* j, uint32_t* texels);

}  // namespace brelind
