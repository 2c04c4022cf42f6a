// What a TGSI instruction reads: the channels of each source, and the coordinates of each texture target.
// The scanner, the interpreter and the register allocator all depend on these answers.
#pragma once

#include <array>

#include "compiler/tgsi/tokens.h"
#include "compiler/types/glsl_type.h"
#include "compiler/types/primitive.h"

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

// The data words that one value takes.
constexpr unsigned tgsi_immediate_words(tgsi_immediate_type type) { return type >= TGSI_IMM_FLT64 ? 2 : 1; }

inline constexpr unsigned TGSI_MAX_PATCH_VERTICES = 32;

// Whether the stage has a copy of the register for each vertex, which the outer index selects.
constexpr bool tgsi_is_per_vertex(gl_shader_stage stage, tgsi_file file, tgsi_semantic semantic) {
  if (semantic == TGSI_SEMANTIC_PATCH || semantic == TGSI_SEMANTIC_TESSOUTER || semantic == TGSI_SEMANTIC_TESSINNER)
    return false;
  if (stage == VORL_SHADER_TESS_CTRL) return file == TGSI_FILE_IN || file == TGSI_FILE_OUT;
  return file == TGSI_FILE_IN && (stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY);
}

// The vertices that a geometry shader gets with that GS_INPUT_PRIMITIVE.
constexpr unsigned tgsi_input_vertex_count(uint32_t primitive) {
  return vertices_per_prim(primitive < VORL_PRIM_PATCHES ? vorl_prim(primitive) : VORL_PRIM_TRIANGLES);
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

// Where the 32-bit results of an operation on 64-bit values go: entry c is the source pair (0 for xy, 1 for zw) whose
// result channel c receives, or -1 when c keeps its value. A conversion fills the first two channels of the write mask;
// a comparison fills x, or y when x is not written, from xy, and z, or w, from zw.
constexpr std::array<int, TGSI_NUM_CHANNELS> tgsi_narrowed_channels(unsigned write_mask, bool is_conversion) {
  std::array<int, TGSI_NUM_CHANNELS> pairs{-1, -1, -1, -1};
  unsigned written = 0;
  for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++) {
    if (!(write_mask >> channel & 1)) continue;
    const unsigned pair = is_conversion ? written++ : channel / 2;
    if (pair < 2 && (is_conversion || channel % 2 == 0 || pairs[channel - 1] < 0)) pairs[channel] = pair;
  }
  return pairs;
}

// The channels of its register that a source reads, after swizzling: `swizzle` holds the register channel that each
// operand channel reads. The targets matter only to texture and memory opcodes.
unsigned tgsi_src_usage_mask(tgsi_opcode opcode, unsigned source, unsigned write_mask,
                             const std::array<unsigned, TGSI_NUM_CHANNELS>& swizzle, tgsi_texture_target texture_target,
                             tgsi_texture_target memory_target);
// The same for a source of an instruction, with its first destination's write mask.
unsigned tgsi_instruction_src_usage_mask(const tgsi_inst_record& instruction, unsigned source);

}  // namespace brelind
