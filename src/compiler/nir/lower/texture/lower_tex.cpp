/*
 * Visits the texture instructions of a shader and applies the rewrites that the options ask for. A
 * tex_lowering serves one instruction: it first settles the coordinates and other sources, then
 * builds a chain of corrections on the result, and last changes the operation itself. Later steps
 * see the instruction as the earlier ones left it, so their order matters. Whether anything
 * changed is gathered in progress_ and returned to the pass.
 */
#include "compiler/nir/lower/texture/lower_tex.h"

#include "compiler/nir/core/builder_math.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/texture/rewrites.h"

namespace brelind {

namespace {

// Units from 32 up belong to no mask, and shifting by them would be undefined: unit 5 gives 0x20,
// unit 40 gives 0.
uint32_t unit_bit(unsigned unit) { return unit < NIR_TEX_MASK_UNITS ? bit(unit) : 0; }

class tex_lowering {
 public:
  tex_lowering(nir_builder& b, nir_tex_instr& tex, const nir_lower_tex_options& options)
      : b_(b), tex_(tex), options_(options) {}

  bool run() {
    lower_sources();
    lower_shadow_bias_with_minimum();
    lower_result();
    lower_operation();
    return progress_;
  }

 private:
  bool has(nir_tex_src_type type) const { return tex_.find(type); }
  bool dim_is(glsl_sampler_dim dim) const { return tex_.sampler_dim == dim; }

  // Gives the condition, and counts it as progress.
  bool applies(bool condition) {
    progress_ |= condition;
    return condition;
  }

  uint32_t texture_bit() const {
    const nir_def* deref = tex_.find(nir_tex_src_texture_deref);
    if (!deref) return unit_bit(tex_.texture_index);
    const nir_variable* var = deref->as<nir_deref_instr>()->root_variable();
    // A deref without a root variable matches no mask.
    return var ? unit_bit(var->data.binding) : 0;
  }

  // Bit n stands for component n: for sampler 2, saturate_s = 4 and saturate_r = 4 give 0b101. An
  // operation that uses no sampler clamps nothing.
  unsigned clamped_axes() const {
    const uint32_t sampler = nir_tex_instr_uses_sampler(&tex_) ? unit_bit(tex_.sampler_index) : 0;
    return bool(options_.saturate_s & sampler) | bool(options_.saturate_t & sampler) << 1 |
           bool(options_.saturate_r & sampler) << 2;
  }

  void lower_sources() {
    const unsigned clamped = clamped_axes();
    const uint32_t texture = texture_bit();
    if (options_.lower_index_to_offset) progress_ |= tex_fold_indices(b_, tex_);
    // A clamp needs the final coordinate, so it forces the projector, and below it the offset, to
    // be folded in first, even where the options do not ask for that.
    if ((options_.lower_projector_dims & bit(tex_.sampler_dim)) || clamped ||
        (options_.lower_projector_arrays && tex_.is_array))
      progress_ |= tex_project(b_, tex_);
    if ((options_.lower_txf_offset && tex_.op == nir_texop_txf) || clamped ||
        (options_.lower_rect_offset && dim_is(GLSL_SAMPLER_DIM_RECT)) ||
        (options_.lower_offset_filter && options_.lower_offset_filter(tex_)))
      progress_ |= tex_fold_offset(b_, tex_);
    if (applies(options_.lower_rect && dim_is(GLSL_SAMPLER_DIM_RECT) && tex_.op != nir_texop_txf))
      tex_lower_rect(b_, tex_);
    if (applies(dim_is(GLSL_SAMPLER_DIM_1D) && (options_.lower_1d || (options_.lower_1d_shadow && tex_.is_shadow))))
      tex_lower_1d(b_, tex_);
    if (!nir_tex_instr_is_query(&tex_)) progress_ |= tex_lower_external(b_, tex_, options_, texture);
    if (applies(clamped && has(nir_tex_src_coord))) tex_clamp_coord(b_, tex_, clamped);
  }

  // A shadow txb with a minimum level becomes a txl through a level query. The result rewrites do not depend on the
  // operation, and packing, which may, is asked about the txl.
  void lower_shadow_bias_with_minimum() {
    if (!applies(tex_.op == nir_texop_txb && options_.lower_txb_shadow_min_lod && tex_.is_shadow &&
                 has(nir_tex_src_min_lod)))
      return;
    // The level query stands in for the implicit level. tex_lower_lod then adds the bias and
    // applies the minimum, so lower_operation meets a txl that already has its level.
    b_.cursor = nir_before_instr(&tex_);
    tex_lower_lod(b_, tex_, nir_build_texture_lod_query(b_, &tex_));
  }

  void lower_result() {
    const uint32_t texture = texture_bit();
    const bool is_query = nir_tex_instr_is_query(&tex_);
    // Each step takes the value of the one before. The sRGB decoding must precede the swizzle,
    // which could otherwise move alpha among the colours to decode.
    b_.cursor = nir_after_instr(&tex_);
    nir_def* result = &tex_.def;
    if (options_.packing_callback && (!is_query || tex_.op == nir_texop_lod))
      if (const nir_lower_tex_packing packing = options_.packing_callback(tex_); applies(packing != tex_packing_none))
        result = tex_unpack_result(b_, tex_, result, packing);
    if (applies((options_.srgb_decode_mask & texture) && !is_query && !tex_.is_shadow))
      result = tex_decode_srgb(b_, result);
    // The mask bit may come from a variable's binding while the swizzles go by texture index, so
    // that index needs a bound of its own.
    if (applies((options_.swizzle_result_mask & texture) && tex_.texture_index < NIR_TEX_MASK_UNITS && !is_query &&
                !(tex_.is_shadow && tex_.is_new_style_shadow)))
      result = tex_swizzle_result(b_, tex_, result, options_.swizzles[tex_.texture_index]);
    if (applies(options_.lower_tg4_swizzle && tex_.op == nir_texop_tg4))
      result = nir_merge_components(b_, result, b_.swizzle(result, {2, 3, 1, 0}), nir_all_components(4));
    // The chain reads tex_.def itself, so only the uses after it may change.
    nir_def_rewrite_later_uses(&tex_.def, result);
  }

  // A variable offset may reach any sampler, while a constant one is added: sampler 12 with offset
  // 4 reaches 16, with offset 3 it does not.
  bool sampler_may_reach(unsigned index) const {
    const nir_def* offset = tex_.find(nir_tex_src_sampler_offset);
    return (offset && !offset->is_const()) || tex_.sampler_index + (offset ? offset->const_uint() : 0) >= index;
  }

  bool lacks_gradients() const {
    const nir_lower_tex_options& o = options_;
    if (o.lower_txd_all || (o.lower_txd_shadow && tex_.is_shadow) || (o.lower_txd_array && tex_.is_array) ||
        (o.lower_txd_cube && dim_is(GLSL_SAMPLER_DIM_CUBE)) || (o.lower_txd_3d && dim_is(GLSL_SAMPLER_DIM_3D)))
      return true;
    // These cases count only if the instruction has a minimum level.
    return has(nir_tex_src_min_lod) && (o.lower_txd_min_lod || (o.lower_txd_shadow_min_lod && tex_.is_shadow) ||
                                        (o.lower_txd_offset_min_lod && has(nir_tex_src_offset)) ||
                                        (o.lower_txd_min_lod_sampler_handle && has(nir_tex_src_sampler_handle)) ||
                                        (o.lower_txd_min_lod_sampler_16 && sampler_may_reach(16)));
  }

  void lower_operation() {
    // The operation as it was on entry. The tests below go by it even after tex_lower_lod has
    // changed tex_.op.
    const nir_texop op = tex_.op;
    b_.cursor = nir_before_instr(&tex_);
    if (applies(op == nir_texop_txd && lacks_gradients())) return tex_lower_gradients(b_, tex_);

    const bool takes_lod =
        op == nir_texop_txl || op == nir_texop_txf || op == nir_texop_txs || op == nir_texop_query_levels;
    if (applies(takes_lod && !has(nir_tex_src_lod)))
      return nir_tex_instr_add_src(&tex_, nir_tex_src_lod, b_.imm_int(0));
    if (applies(options_.lower_implicit_lod_without_derivatives && nir_tex_instr_uses_implicit_derivatives(&tex_) &&
                !dim_is(GLSL_SAMPLER_DIM_RECT) && !nir_shader_supports_implicit_lod(b_.shader))) {
      // Without derivatives a level query has nothing to measure, so it answers zero.
      if (op == nir_texop_lod)
        return nir_def_replace(&tex_.def, b_.imm_zero(tex_.def.num_components, tex_.def.bit_size));
      // There is no return here: a tg4 keeps its operation in tex_lower_lod and may still need its
      // offsets split below.
      tex_lower_lod(b_, tex_, b_.imm_float(0));
    }

    if (op == nir_texop_txs && options_.lower_txs_lod) {
      progress_ |= tex_lower_size_lod(b_, tex_);
      return;
    }
    if (applies(op == nir_texop_txs && options_.lower_txs_cube_array && tex_.is_array && dim_is(GLSL_SAMPLER_DIM_CUBE)))
      return tex_lower_cube_array_size(b_, tex_);
    if (applies(op == nir_texop_lod && options_.lower_lod_zero_width)) return tex_lower_zero_width_lod(b_, tex_);
    if (applies(op == nir_texop_tg4 && options_.lower_tg4_offsets && nir_tex_instr_has_nondefault_tg4_offsets(&tex_)))
      return tex_split_gather(b_, tex_);
    if (applies(options_.lower_txf_ms_fragment_fetch && (op == nir_texop_txf_ms || op == nir_texop_samples_identical)))
      tex_fetch_fragments(b_, tex_);
  }

  nir_builder& b_;
  nir_tex_instr& tex_;
  const nir_lower_tex_options& options_;
  bool progress_ = false;
};

}  // namespace

bool nir_lower_tex(nir_shader* shader, const nir_lower_tex_options& options) {
  // The gathers that splitting makes need the swizzle too.
  const bool split =
      options.lower_tg4_offsets && options.lower_tg4_swizzle && nir_lower_tex(shader, {.lower_tg4_offsets = true});
  // The nested call leaves lower_tg4_swizzle off, so it goes no deeper. Its result is tested last,
  // so that this pass runs in any case.
  return nir_run_instruction_pass<nir_tex_instr>(
             shader, nir_metadata_control_flow,
             [&](nir_builder& b, nir_tex_instr& tex) { return tex_lowering(b, tex, options).run(); }) ||
         split;
}

}  // namespace brelind
