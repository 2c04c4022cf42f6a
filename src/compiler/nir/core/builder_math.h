// Instruction sequences for the built-in functions that have no opcode, and queries derived from a texture
// instruction. The sequences decide rounding and the treatment of zeros, infinities and NaNs.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

nir_def* nir_cross3(nir_builder& b, nir_def* x, nir_def* y);
nir_def* nir_cross4(nir_builder& b, nir_def* x, nir_def* y);
nir_def* nir_build_vector_length(nir_builder& b, nir_def* vector);
// Neither overflows nor underflows; a zero vector stays zero.
nir_def* nir_build_scaled_normalize(nir_builder& b, nir_def* vector);
// `magnitude` with the sign of `sign`.
nir_def* nir_copysign(nir_builder& b, nir_def* magnitude, nir_def* sign);
nir_def* nir_nextafter(nir_builder& b, nir_def* x, nir_def* towards);
nir_def* nir_smoothstep(nir_builder& b, nir_def* edge0, nir_def* edge1, nir_def* x);
// Joins two halves into integers of twice the size.
nir_def* nir_upsample(nir_builder& b, nir_def* hi, nir_def* lo);
nir_def* nir_build_atan(nir_builder& b, nir_def* x);
nir_def* nir_build_atan2(nir_builder& b, nir_def* y, nir_def* x);

// Another operation on the texture and sampler of `tex`.
nir_def* nir_build_texture_query(nir_builder& b, const nir_tex_instr* tex, nir_texop op, nir_alu_type dest_type,
                                 bool keep_coord, bool add_zero_lod);
// The size of level 0, and the level of detail that `tex` would use. Both move the cursor to just before `tex`.
nir_def* nir_build_texture_size_query(nir_builder& b, nir_tex_instr* tex);
nir_def* nir_build_texture_lod_query(nir_builder& b, nir_tex_instr* tex);

}  // namespace brelind
