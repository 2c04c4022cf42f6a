/*
 * Rewrites the coordinates and related sources of a single texture instruction so that later
 * stages meet fewer forms of it. The rewrites place their arithmetic before the instruction and
 * swap sources through change_src, which does nothing when a source is absent. Those that must
 * spare the array layer go through change_position instead. Functions that return a bool report
 * whether there was something to rewrite.
 */
#include "compiler/nir/lower/texture/rewrites.h"

#include "compiler/nir/core/builder_math.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

// The layer is the last coordinate of an array texture and is not a position: a 2D array with
// three coordinates has two spatial ones. A lod query carries no layer, so nothing is subtracted.
unsigned spatial_components(const nir_tex_instr& tex) {
  return tex.coord_components - (tex.is_array && tex.op != nir_texop_lod);
}

void change_src(nir_tex_instr& tex, nir_tex_src_type type, function_ref<nir_def*(nir_def*)> change) {
  if (const int i = tex.src_index(type); i >= 0) nir_src_rewrite(&tex.src[i], change(tex.src[i].ssa));
}

// Leaves the array layer as it is.
void change_position(nir_builder& b, nir_tex_instr& tex, function_ref<nir_def*(nir_def*)> change) {
  // The changed position is merged back over the low components only. For a 2D array the mask is
  // 0b11, so the third component, the layer, comes from the old coordinate.
  change_src(tex, nir_tex_src_coord, [&](nir_def* coord) {
    const unsigned count = spatial_components(tex);
    nir_def* position = change(b.trim(coord, count));
    return count == coord->num_components ? position : nir_merge_components(b, coord, position, bit_mask(count));
  });
}

// The size of a texel of level 0, in normalised coordinates.
nir_def* texel_size(nir_builder& b, nir_tex_instr& tex) {
  nir_def* size = b.options().has_texture_scale_intrinsic ? b.load_texture_scale(tex.texture_index)
                                                          : b.frcp(b.i2f32(nir_build_texture_size_query(b, &tex)));
  // The size of an array texture also has the layer count at its end, which is cut off here.
  return b.trim(size, std::min<unsigned>(size->num_components, spatial_components(tex)));
}

}  // namespace

bool tex_fold_indices(nir_builder& b, nir_tex_instr& tex) {
  b.cursor = nir_before_instr(&tex);
  auto fold = [&](nir_tex_src_type type, unsigned& index) {
    if (!index || !tex.find(type)) return false;
    // The exchange hands the constant to the addition and leaves 0 in the instruction, so the
    // index is not counted twice.
    change_src(tex, type, [&](nir_def* offset) { return b.iadd_imm(offset, std::exchange(index, 0)); });
    return true;
  };
  const bool texture = fold(nir_tex_src_texture_offset, tex.texture_index);
  // The sampler fold stands on the left so that it runs even when the texture fold has succeeded.
  return fold(nir_tex_src_sampler_offset, tex.sampler_index) || texture;
}

bool tex_project(nir_builder& b, nir_tex_instr& tex) {
  nir_def* projector = nir_tex_instr_take_src(&tex, nir_tex_src_projector);
  if (!projector) return false;
  b.cursor = nir_before_instr(&tex);
  auto divide = [&, reciprocal = b.frcp(projector)](nir_def* value) { return b.fmul(value, reciprocal); };
  change_position(b, tex, divide);
  // The comparator is projected along with the position, while the array layer keeps its value.
  change_src(tex, nir_tex_src_comparator, divide);
  return true;
}

bool tex_fold_offset(nir_builder& b, nir_tex_instr& tex) {
  nir_def* offset = nir_tex_instr_take_src(&tex, nir_tex_src_offset);
  if (!offset) return false;
  b.cursor = nir_before_instr(&tex);
  const bool is_float = nir_tex_instr_src_alu_type(&tex, tex.src_index(nir_tex_src_coord)) == nir_type_float;
  change_position(b, tex, [&](nir_def* position) {
    // Integer coordinates count texels, so the offset is added directly. Normalised ones need it
    // scaled: 2 texels on a width of 256 add 2/256. Rect coordinates are floats but already count
    // texels.
    if (!is_float) return b.iadd(position, b.i2i(offset, position->bit_size));
    nir_def* step = b.i2f32(offset);
    if (tex.sampler_dim != GLSL_SAMPLER_DIM_RECT) step = b.fmul(step, texel_size(b, tex));
    return b.fadd(position, b.f2f(step, position->bit_size));
  });
  return true;
}

void tex_lower_rect(nir_builder& b, nir_tex_instr& tex) {
  b.cursor = nir_before_instr(&tex);
  const bool is_query = nir_tex_instr_is_query(&tex);
  // Set before texel_size() so that a size query built from this instruction is already a 2D one.
  if (is_query || !b.options().has_texture_scale_intrinsic) tex.sampler_dim = GLSL_SAMPLER_DIM_2D;
  if (is_query) return;
  auto normalize = [&, scale = texel_size(b, tex)](nir_def* value) { return b.fmul(value, scale); };
  for (nir_tex_src_type type : {nir_tex_src_coord, nir_tex_src_ddx, nir_tex_src_ddy}) change_src(tex, type, normalize);
}

void tex_lower_1d(nir_builder& b, nir_tex_instr& tex) {
  b.cursor = nir_before_instr(&tex);
  tex.sampler_dim = GLSL_SAMPLER_DIM_2D;
  change_src(tex, nir_tex_src_coord, [&](nir_def* coord) {
    // A texel fetch addresses row 0, and other operations sample the middle of the single row at
    // 0.5. The row goes between x and the layer, as in a 2D array.
    nir_def* row = b.imm_float(tex.op == nir_texop_txf ? 0.0 : 0.5, coord->bit_size);
    tex.coord_components++;
    return coord->num_components == 1 ? b.vec({coord, row}) : b.vec({b.channel(coord, 0), row, b.channel(coord, 1)});
  });
  for (nir_tex_src_type type : {nir_tex_src_offset, nir_tex_src_ddx, nir_tex_src_ddy})
    change_src(tex, type, [&](nir_def* value) { return b.pad(value, 2, b.imm_zero(1, value->bit_size)); });

  if (tex.op != nir_texop_txs) return;
  tex.def.num_components++;
  b.cursor = nir_after_instr(&tex);
  // The widened size now holds the height in its second place. For 64 texels and 4 layers, {64, 1,
  // 4} is narrowed back to {64, 4} for the old users.
  nir_def_rewrite_later_uses(&tex.def, tex.is_array ? b.swizzle(&tex.def, {0, 2}) : b.channel(&tex.def, 0));
}

void tex_clamp_coord(nir_builder& b, nir_tex_instr& tex, unsigned axes) {
  b.cursor = nir_before_instr(&tex);
  // Clamping flattens the coordinate beyond the edge and would change the implicit level of
  // detail. Derivatives, or the level itself for a biased lookup, are therefore taken from the
  // unclamped position first.
  if (tex.op == nir_texop_tex && nir_shader_supports_implicit_lod(b.shader)) {
    nir_def* position = b.trim(tex.find(nir_tex_src_coord), spatial_components(tex));
    nir_tex_instr_add_src(&tex, nir_tex_src_ddx, b.derivative(nir_intrinsic_ddx, position));
    nir_tex_instr_add_src(&tex, nir_tex_src_ddy, b.derivative(nir_intrinsic_ddy, position));
    tex.op = nir_texop_txd;
  } else if (tex.op == nir_texop_txb) {
    tex_lower_lod(b, tex, nir_build_texture_lod_query(b, &tex));
  }
  change_position(b, tex, [&](nir_def* position) {
    nir_def* clamped = tex.sampler_dim == GLSL_SAMPLER_DIM_RECT
                           ? b.fclamp(position, 0.0, b.i2f32(nir_build_texture_size_query(b, &tex)))
                           : b.fsat(position);
    // Only the axes set in the mask take the clamped value.
    return nir_merge_components(b, position, clamped, axes);
  });
}

}  // namespace brelind
