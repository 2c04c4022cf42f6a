// What a TGSI instruction reads: the channels of each source, and the coordinates of each texture target.
// The scanner, the interpreter and the register allocator all depend on these answers.
#pragma once

#include "compiler/tgsi/tokens.h"
#include "compiler/types/glsl_type.h"

namespace brelind {

constexpr unsigned tgsi_src_swizzle(const tgsi_src_register& source, unsigned channel) {
  switch (channel) {
    case TGSI_SWIZZLE_X: return source.swizzle_x;
    case TGSI_SWIZZLE_Y: return source.swizzle_y;
    case TGSI_SWIZZLE_Z: return source.swizzle_z;
    case TGSI_SWIZZLE_W: return source.swizzle_w;
    default: return TGSI_SWIZZLE_X;
  }
}

struct tgsi_target_info {
  glsl_sampler_dim dimension;
  bool is_array;
  bool is_shadow;
};

// Null for TGSI_TEXTURE_UNKNOWN and above.
const tgsi_target_info* tgsi_texture_target_info(tgsi_texture_target target);
tgsi_texture_target tgsi_texture_target_for(glsl_sampler_dim dimension, bool is_array, bool is_shadow);

// With the layer, without the shadow reference; 0 for an unknown target.
unsigned tgsi_texture_coord_components(tgsi_texture_target target);
// The channel that carries the shadow reference or the sample index, where 4 is x of the second source; -1 if none.
int tgsi_shadow_ref_src_index(tgsi_texture_target target);

// The channels of its register that a source reads, after swizzling.
unsigned tgsi_instruction_src_usage_mask(const tgsi_inst_record& instruction, unsigned source);

}  // namespace brelind
