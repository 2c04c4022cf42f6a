// ASTC images kept as DXT5 by a driver that samples DXT5 but not ASTC, transcoded on the device: one compute shader
// decodes the ASTC blocks to RGBA8, two encode its colour as BC1 and its alpha as BC4, and a fourth interleaves
// those into BC3 blocks, which are copied into the texture.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "gl/pixels/client_image.h"
#include "khronos/gl.h"
#include "pipe/interface/resource.h"
#include "util/format/pipe_format.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_program;
struct st_context;

// The texts of the shaders, formatted before they are compiled.
extern const char* const astc_decoder_text;  // block width and height
extern const char* const bc_shared_header;
extern const char* const bc1_encoder_text;  // the shared header, and the same for the next two
extern const char* const bc4_encoder_text;
extern const char* const bc3_stitcher_text;

// For each 8-bit value, the pair of 5-bit endpoints and then the pair of 6-bit endpoints whose BC1 colour at index 2
// (two thirds of the first and one of the second) comes closest to it. Found by trying every pair.
struct bc1_endpoint_pair {
  uint8_t first, second;
};
using bc1_endpoint_table = std::array<bc1_endpoint_pair, 256>;
const std::array<bc1_endpoint_table, 2>& bc1_single_color_tables();

// The per-context state: the programs, compiled on first use, and the tables that the decoder reads.
struct st_astc_transcoder {
  enum program_index : unsigned { bc1_encoder, bc4_encoder, bc3_stitcher, first_astc_decoder };
  static constexpr unsigned astc_block_sizes = 14;
  static constexpr unsigned program_count = first_astc_decoder + astc_block_sizes;

  struct program_slot {
    GLuint name = 0;  // of the separable program object
    gl_program* compute = nullptr;
  };

  explicit st_astc_transcoder(st_context& st) : st(st) {}
  st_astc_transcoder(const st_astc_transcoder&) = delete;
  ~st_astc_transcoder();  // with the context current

  st_context& st;
  std::array<program_slot, program_count> programs;
  ref<pipe_resource> endpoint_buffer;                                        // the BC1 endpoint tables as float pairs
  std::array<ref<pipe_sampler_view>, 5> lookup_tables;                       // of the ASTC decoder, in binding order
  std::unordered_map<const void*, ref<pipe_sampler_view>> partition_tables;  // by the block size's table
};

// Context set-up. False when a resource cannot be made; the context then fails.
bool st_init_astc_transcoder(st_context& st);

// The texels of a whole image of ASTC blocks, decoded into an R8G8B8A8_UNORM texture of `width` x `height`; null
// when a program or resource cannot be made. sRGB blocks are decoded as their linear counterparts.
ref<pipe_resource> st_decode_astc_on_device(st_context& st, const_pixel_rows astc, pipe_format format, unsigned width,
                                            unsigned height);

// Transcodes a whole image of ASTC blocks into level `level` and layer `layer` of a DXT5 texture. False, with the
// destination untouched, when a program or resource cannot be made; the caller then transcodes on the CPU.
bool st_transcode_astc_to_dxt5(st_context& st, const_pixel_rows astc, pipe_format format, pipe_resource& destination,
                               unsigned level, unsigned layer);

}  // namespace brelind
