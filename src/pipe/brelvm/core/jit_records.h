// The records through which the host hands buffers, textures, samplers and images to generated code.
// Plain data: this header needs nothing of LLVM. resources.h has the code that reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipe/interface/limits.h"

namespace brelind {

inline constexpr unsigned BRELVM_MAX_CONST_BUFFERS = 16;
// The entry of mip_offsets in which a multisample texture keeps the bytes between its samples.
inline constexpr unsigned BRELVM_SAMPLE_STRIDE_LEVEL = PIPE_MAX_TEXTURE_LEVELS - 1;
// The bits of each component in brelvm_jit_texture::swizzle.
inline constexpr unsigned BRELVM_SWIZZLE_BITS = 3;

struct brelvm_jit_buffer {
  const void* data;
  uint32_t num_elements;  // the size of the bound range
};

struct brelvm_jit_texture {
  const void* base;  // one texel must be readable here even if the texture is empty
  uint32_t width;    // of level 0; elements of a buffer
  uint16_t height;
  uint16_t depth;  // or layers, counting cube faces
  union {
    uint32_t row_stride[PIPE_MAX_TEXTURE_LEVELS];
    const uint32_t* residency;  // of a sparse texture: a bit for each tile
  };
  uint32_t img_stride[PIPE_MAX_TEXTURE_LEVELS];
  uint8_t first_level;
  uint8_t last_level;  // the sample count of a multisample texture
  // The view's, for code whose key holds swizzle_from_record: from the lowest bits, a format_swizzle for each
  // component in brelvm_swizzle_bits, packed into what would be padding.
  uint16_t swizzle;
  uint32_t mip_offsets[PIPE_MAX_TEXTURE_LEVELS];
  union {
    uint32_t sampler_index;  // in a sampler's descriptor: its row in a texture's table of sampling functions
    uint32_t format;         // of a unit's view, for code whose key has it decode texels through this
  };
};

struct brelvm_jit_sampler {
  float min_lod;
  float max_lod;
  float lod_bias;
  float border_color[4];  // integer bits for integer formats
};

struct brelvm_jit_image {
  const void* base;
  uint32_t width;
  uint16_t height;
  uint16_t depth;
  uint8_t num_samples;
  uint32_t sample_stride;
  uint32_t row_stride;
  uint32_t img_stride;
  const uint32_t* residency;
  uint32_t base_offset;  // of `base` in the resource, for finding a tile's residency bit
};

struct brelvm_jit_resources {
  brelvm_jit_buffer constants[BRELVM_MAX_CONST_BUFFERS];
  brelvm_jit_buffer ssbos[PIPE_MAX_SHADER_BUFFERS];
  brelvm_jit_texture textures[PIPE_MAX_SHADER_SAMPLER_VIEWS];
  brelvm_jit_sampler samplers[PIPE_MAX_SAMPLERS];
  brelvm_jit_image images[PIPE_MAX_SHADER_IMAGES];
};

// The functions that the driver generated for one texture or image that is reached through a handle.
struct descriptor_function_table {
  void*** sample_functions;  // [sampler index][sample key]
  uint32_t sampler_count;
  void** fetch_functions;  // [sample key]
  void* size_function;
  void* samples_function;
  void** image_functions;  // [brelvm_image_function_index()]
};

// What a handle names. Descriptor set n is an array of these, bound as constant buffer n.
struct brelvm_descriptor {
  union {
    brelvm_jit_texture texture;
    brelvm_jit_image image;
    brelvm_jit_buffer buffer;
  };
  brelvm_jit_sampler sampler;
  const descriptor_function_table* functions;
};

// A multisample texture has one level, so its record keeps the sample count in last_level and the bytes between
// samples in the last entry of mip_offsets. A count below 2 leaves the record as its levels made it.
constexpr void brelvm_jit_texture_set_samples(brelvm_jit_texture& texture, unsigned samples, uint32_t sample_stride) {
  if (samples < 2) return;
  texture.last_level = uint8_t(samples);
  texture.mip_offsets[BRELVM_SAMPLE_STRIDE_LEVEL] = sample_stride;
}

static_assert(sizeof(brelvm_jit_texture) == 216);
static_assert(sizeof(brelvm_descriptor) == 256 && offsetof(brelvm_descriptor, functions) == 248);

}  // namespace brelind
