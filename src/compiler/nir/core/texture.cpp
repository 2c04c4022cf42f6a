/*
 * Answers questions about a texture instruction from its op, flags and source types: how many
 * components it returns, the size and base type of a source, and whether it needs a sampler or
 * implicit derivatives. Nothing is cached, and only the last function changes the instruction. The
 * switches end in defaults, so a new op or source type must be checked against them.
 */
#include "compiler/nir/core/texture.h"

namespace brelind {

unsigned nir_tex_instr_result_size(const nir_tex_params* tex) {
  switch (tex->op) {
    case nir_texop_txs:
      // A cube's size is width and height, though its coordinate is a direction of three; the
      // layer count of a cube array makes it 2 + 1 = 3.
      return (tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE ? 2 : sampler_dim_coordinate_components(tex->sampler_dim)) +
             tex->is_array;
    case nir_texop_lod: return 2;
    case nir_texop_query_levels:
    case nir_texop_texture_samples:
    case nir_texop_samples_identical:
    case nir_texop_fragment_mask_fetch_amd: return 1;
    default: return tex->is_shadow && tex->is_new_style_shadow ? 1 : 4;
  }
}

unsigned nir_tex_instr_src_num_components(const nir_tex_instr* tex, unsigned index) {
  switch (tex->src[index].src_type) {
    case nir_tex_src_coord: return tex->coord_components;
    // Offsets do not apply to the layer: a 2D array with three coordinate components takes two.
    case nir_tex_src_offset: return tex->coord_components - tex->is_array;
    case nir_tex_src_ddx:
    case nir_tex_src_ddy: return tex->coord_components - (tex->is_array && !tex->layer_has_derivative);
    case nir_tex_src_texture_handle:
    case nir_tex_src_sampler_handle: return 0;
    default: return 1;
  }
}

nir_alu_type nir_tex_instr_src_alu_type(const nir_tex_instr* tex, unsigned index) {
  const bool fetches = tex->op == nir_texop_txf || tex->op == nir_texop_txf_ms || tex->op == nir_texop_txf_ms_fb ||
                       tex->op == nir_texop_fragment_fetch_amd || tex->op == nir_texop_fragment_mask_fetch_amd;
  switch (tex->src[index].src_type) {
    // samples_identical addresses texels by integer as fetches do, but does not count as one for
    // the level below.
    case nir_tex_src_coord: return fetches || tex->op == nir_texop_samples_identical ? nir_type_int : nir_type_float;
    case nir_tex_src_lod:
      return (fetches && tex->op != nir_texop_txf_ms_fb) || tex->op == nir_texop_txs ? nir_type_int : nir_type_float;
    case nir_tex_src_projector:
    case nir_tex_src_comparator:
    case nir_tex_src_bias:
    case nir_tex_src_min_lod:
    case nir_tex_src_ddx:
    case nir_tex_src_ddy: return nir_type_float;
    case nir_tex_src_offset:
    case nir_tex_src_ms_index:
    case nir_tex_src_plane: return nir_type_int;
    default: return nir_type_uint;
  }
}

bool nir_tex_instr_uses_sampler(const nir_tex_instr* tex) {
  switch (tex->op) {
    case nir_texop_txf:
    case nir_texop_txf_ms:
    case nir_texop_txs:
    case nir_texop_query_levels:
    case nir_texop_texture_samples:
    case nir_texop_samples_identical: return false;
    default: return true;
  }
}

bool nir_tex_instr_is_query(const nir_tex_instr* tex) {
  return tex->op == nir_texop_txs || tex->op == nir_texop_lod || tex->op == nir_texop_query_levels ||
         tex->op == nir_texop_texture_samples;
}

// The shader stage is not looked at, so the caller must know whether derivatives exist there.
bool nir_tex_instr_uses_implicit_derivatives(const nir_tex_instr* tex) {
  return tex->op == nir_texop_tex || tex->op == nir_texop_txb || tex->op == nir_texop_lod ||
         (tex->op == nir_texop_tg4 && tex->is_gather_implicit_lod);
}

bool nir_tex_instr_has_nondefault_tg4_offsets(const nir_tex_instr* tex) {
  return tex->op == nir_texop_tg4 && tex->tg4_offsets != NIR_DEFAULT_TG4_OFFSETS;
}

nir_def* nir_tex_instr_take_src(nir_tex_instr* tex, nir_tex_src_type type) {
  nir_def* value = tex->find(type);
  // The value is read first, because removal drops its source. If there is none, the instruction
  // stays as it is and the result is null.
  if (value) nir_tex_instr_remove_src(tex, tex->src_index(type));
  return value;
}

}  // namespace brelind
