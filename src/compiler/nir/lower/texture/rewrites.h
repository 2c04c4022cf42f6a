// The single rewrites of nir_lower_tex. Each places the builder's cursor itself; those that return bool may find
// nothing to do.
#pragma once

#include "compiler/nir/core/builder.h"
#include "compiler/nir/lower/texture/lower_tex.h"

namespace brelind {

// Coordinates and sources.
bool tex_fold_indices(nir_builder& b, nir_tex_instr& tex);
bool tex_project(nir_builder& b, nir_tex_instr& tex);
bool tex_fold_offset(nir_builder& b, nir_tex_instr& tex);
void tex_lower_rect(nir_builder& b, nir_tex_instr& tex);
void tex_lower_1d(nir_builder& b, nir_tex_instr& tex);
// Bit n of `axes` stands for component n. The level of detail still follows from the unclamped coordinate.
void tex_clamp_coord(nir_builder& b, nir_tex_instr& tex, unsigned axes);

// Levels of detail. tex_lower_lod makes a txl, folding in any bias and minimum; `lod` is built before `tex`.
void tex_lower_lod(nir_builder& b, nir_tex_instr& tex, nir_def* lod);
void tex_lower_gradients(nir_builder& b, nir_tex_instr& tex);
bool tex_lower_size_lod(nir_builder& b, nir_tex_instr& tex);
void tex_lower_cube_array_size(nir_builder& b, nir_tex_instr& tex);
void tex_lower_zero_width_lod(nir_builder& b, nir_tex_instr& tex);

// Results. These take the value so far, with the cursor after it, and give the next.
nir_def* tex_swizzle_result(nir_builder& b, nir_tex_instr& tex, nir_def* result, const std::array<uint8_t, 4>& swizzle);
nir_def* tex_decode_srgb(nir_builder& b, nir_def* result);
nir_def* tex_unpack_result(nir_builder& b, const nir_tex_instr& tex, nir_def* result, nir_lower_tex_packing packing);
// Removes `tex`.
void tex_split_gather(nir_builder& b, nir_tex_instr& tex);
// A txf_ms reads the fragment that the fragment mask gives its sample; samples_identical, which it removes, tests
// that mask for all samples in the first fragment.
void tex_fetch_fragments(nir_builder& b, nir_tex_instr& tex);

// Replaces the uses of `tex` if the options give its texture, `texture_bit` in their masks, a YUV layout.
bool tex_lower_external(nir_builder& b, nir_tex_instr& tex, const nir_lower_tex_options& options, uint32_t texture_bit);

// Inserts a copy of `tex` with one more source.
nir_tex_instr* tex_copy_with_src(nir_builder& b, const nir_tex_instr& tex, nir_tex_src_type type, nir_def* value);

}  // namespace brelind
