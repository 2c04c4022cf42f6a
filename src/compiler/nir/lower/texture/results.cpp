/*
 * Rewrites what a texture instruction returns, and replaces gathers with four offsets and
 * multisample fetches by simpler instructions. The swizzle, decoding and unpacking functions form
 * a chain: each takes the value so far and returns the next, and leaves the uses of the
 * instruction to the caller. tex_split_gather and tex_fetch_fragments rework the instruction
 * itself and may remove it.
 */
#include "compiler/nir/lower/texture/rewrites.h"

#include <bit>
#include <vector>

#include "compiler/nir/core/builder_format.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

constexpr unsigned color_components = 4;

nir_def* zero_or_one(nir_builder& b, const nir_tex_instr& tex, uint8_t selector) {
  const int value = selector == NIR_TEX_SWIZZLE_ONE;
  // The bits of a one differ between float and integer results, so the type decides.
  const bool is_float = nir_alu_type_base(tex.dest_type) == nir_type_float;
  return is_float ? b.imm_float(value, tex.def.bit_size) : b.imm_int(value, tex.def.bit_size);
}

}  // namespace

nir_tex_instr* tex_copy_with_src(nir_builder& b, const nir_tex_instr& tex, nir_tex_src_type type, nir_def* value) {
  auto* copy = &nir_instr_clone(b.shader, &tex)->to<nir_tex_instr>();
  nir_tex_instr_add_src(copy, type, value);
  nir_builder_instr_insert(b, copy);
  return copy;
}

nir_def* tex_swizzle_result(nir_builder& b, nir_tex_instr& tex, nir_def* result,
                            const std::array<uint8_t, 4>& swizzle) {
  const bool is_gather = tex.op == nir_texop_tg4;
  // A gather returns one component of four texels, so a swizzle only changes which component it
  // asks for. The instruction is altered in place and the value so far stays the result.
  if (is_gather && swizzle[tex.gather_component] < NIR_TEX_SWIZZLE_ZERO) {
    tex.gather_component = swizzle[tex.gather_component];
    return result;
  }
  return nir_build_components(b, result->num_components, [&](unsigned i) {
    if (i >= color_components) return b.channel(result, i);  // the residency code
    // For a gather only a constant selector is left here, and it fills all four texels. For other
    // operations {2, 1, 0, 5} gives z, y, x and one.
    const uint8_t selector = swizzle[is_gather ? tex.gather_component : i];
    return selector < NIR_TEX_SWIZZLE_ZERO ? b.channel(result, selector) : zero_or_one(b, tex, selector);
  });
}

nir_def* tex_decode_srgb(nir_builder& b, nir_def* result) {
  // Alpha, and a residency code after it, pass through unchanged, since sRGB encodes only the
  // colours.
  return nir_merge_components(b, result, nir_format_srgb_to_linear(b, b.trim(result, 3)), nir_all_components(3));
}

nir_def* tex_unpack_result(nir_builder& b, const nir_tex_instr& tex, nir_def* result, nir_lower_tex_packing packing) {
  if (packing == tex_packing_8) return b.unpack_unorm_4x8(b.channel(result, 0));
  const nir_alu_type base = nir_alu_type_base(tex.dest_type);
  if (base != nir_type_float) return nir_format_unpack_int_fields(b, result, {16, 16, 16, 16}, base != nir_type_uint);
  return nir_build_components(b, result->num_components, [&](unsigned i) {
    // Value 3 is the upper half of component 1: 3 % 2 picks the half and 3 / 2 the component.
    return b.alu(i % 2 ? nir_op_unpack_half_2x16_split_y : nir_op_unpack_half_2x16_split_x, {b.channel(result, i / 2)});
  });
}

void tex_split_gather(nir_builder& b, nir_tex_instr& tex) {
  constexpr unsigned texel_at_offset = 3;  // a gather gives the texel (0, 0) of its footprint last
  b.cursor = nir_before_instr(&tex);
  // The offsets are reset before the copies are made, since each copy inherits the fields of the
  // instruction and carries its one offset as a source instead.
  const nir_tg4_offsets offsets = std::exchange(tex.tg4_offsets, NIR_DEFAULT_TG4_OFFSETS);
  nir_def* residency = nullptr;
  nir_def_replace(&tex.def, nir_build_components(b, tex.def.num_components, [&](unsigned i) {
    // The residency code is component 4, so the four gathers must have combined theirs before it
    // is asked for.
    if (i == color_components) return residency;
    nir_def* gather = &tex_copy_with_src(b, tex, nir_tex_src_offset, b.imm_ivec({offsets[i][0], offsets[i][1]}))->def;
    if (tex.is_sparse) {
      nir_def* code = b.channel(gather, color_components);
      residency = residency ? b.sparse_residency_code_and(residency, code) : code;
    }
    return b.channel(gather, texel_at_offset);
  }));
}

void tex_fetch_fragments(nir_builder& b, nir_tex_instr& tex) {
  constexpr unsigned bits_per_sample = 4, fragment_bits = 3;
  if (tex.op == nir_texop_samples_identical) {
    b.cursor = nir_after_instr(&tex);
    auto& mask = nir_instr_clone(b.shader, &tex)->to<nir_tex_instr>();
    mask.op = nir_texop_fragment_mask_fetch_amd;
    mask.dest_type = nir_type_uint32;
    mask.def.num_components = 1, mask.def.bit_size = 32;
    nir_builder_instr_insert(b, &mask);
    nir_def_replace(&tex.def, b.ieq(&mask.def, b.imm_int(0)));
    return;
  }
  // The offset goes into the coordinate first, so that the mask and the fragment are fetched from
  // the same texel.
  tex_fold_offset(b, tex);
  b.cursor = nir_before_instr(&tex);
  std::vector<nir_tex_operand> sources;
  for (const nir_tex_src& src : tex.src)
    if (src.src_type != nir_tex_src_ms_index) sources.push_back({src.src_type, src.ssa});
  nir_def* mask = b.tex({.op = nir_texop_fragment_mask_fetch_amd,
                         .sampler_dim = tex.sampler_dim,
                         .dest_type = nir_type_uint32,
                         .coord_components = tex.coord_components,
                         .is_array = tex.is_array,
                         .texture_non_uniform = tex.texture_non_uniform,
                         .texture_index = tex.texture_index,
                         .sampler_index = tex.sampler_index},
                        sources);
  nir_tex_src& sample = tex.src[tex.src_index(nir_tex_src_ms_index)];
  // Sample 3 starts at bit 3 << 2 = 12. In a mask of 0x1010 the three bits there give fragment 1,
  // while sample 2 gives fragment 0.
  nir_def* shift = b.ishl(sample.ssa, b.imm_int(std::countr_zero(bits_per_sample)));
  if (shift->bit_size != 32) shift = b.u2u(shift, 32);
  nir_def* fragment = b.ubfe(mask, shift, b.imm_int(fragment_bits));
  const nir_alu_type index_type = nir_alu_type(nir_type_uint | sample.ssa->bit_size);
  nir_src_rewrite(&sample, nir_type_convert(b, fragment, nir_type_uint32, index_type));
  tex.op = nir_texop_fragment_fetch_amd;
}

}  // namespace brelind
