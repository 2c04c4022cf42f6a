/*
 * Adds the alpha test, colour clamping, flat shading and two-sided colour to a shader by rewriting
 * single output stores and input loads. The passes are independent of one another and add no
 * branches, so control flow metadata survives. Small helpers decide which stores and loads count
 * as colours.
 */
#include "compiler/nir/lower/fixed_function/color.h"

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

constexpr unsigned alpha_component = 3;

// The alpha that a store gives the first colour buffer, or null.
nir_def* stored_alpha(nir_builder& b, const nir_intrinsic_instr& store) {
  if (store.intrinsic != nir_intrinsic_store_output) return nullptr;
  const nir_io_semantics semantics = store.io_semantics();
  const bool is_first_color = semantics.location == FRAG_RESULT_COLOR || semantics.location == FRAG_RESULT_DATA0;
  // Channels count from the store's first component: alpha is channel 3 of a store at component 0,
  // and channel 0 of a store at component 3.
  const unsigned position = alpha_component - store.component();
  if (!is_first_color || semantics.dual_source_blend_index || !(store.write_mask() & bit(position))) return nullptr;
  // The reference is a 32-bit float, so a 16-bit alpha is widened before the comparison.
  return b.f2f(b.channel(store.src[0].ssa, position), 32);
}

bool is_color_output(gl_shader_stage stage, unsigned location) {
  if (stage == VORL_SHADER_FRAGMENT) return location == FRAG_RESULT_COLOR || location >= FRAG_RESULT_DATA0;
  // Leaves vertex, tessellation evaluation and geometry. Tessellation control outputs feed another
  // shader stage, not the rasteriser.
  return stage <= VORL_SHADER_GEOMETRY && stage != VORL_SHADER_TESS_CTRL && nir_is_color_varying(location);
}

nir_def* is_front_facing(nir_builder& b, bool face_is_sysval) {
  if (face_is_sysval) return b.load_front_face();
  // The input form is a 32-bit boolean, while a select takes a 1-bit condition.
  return b.b2b1(b.load_input(0, {.dest_type = nir_type_bool32, .io_semantics = {.location = VARYING_SLOT_FACE}}));
}

}  // namespace

bool nir_lower_alpha_test(nir_shader* shader, compare_func func, bool alpha_to_one, const nir_state_token& reference) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    nir_def* alpha = stored_alpha(b, store);
    if (!alpha) return false;
    nir_def* threshold = nir_load_state(b, glsl_float_type, "gl_AlphaRefVORL", reference);
    // The test states which fragments pass, so its negation discards. With "greater" and a
    // reference of 0.5, an alpha of 0.25 fails and the fragment goes.
    b.discard_if(b.inot(nir_compare_func(b, func, alpha_to_one ? b.imm_float(1) : alpha, threshold)));
    shader->info.fs.uses_discard = true;
    return true;
  });
}

bool nir_lower_clamp_color_outputs(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    // The store check comes first because the location and source type are read from output
    // stores. Integer colours are skipped, as clamping to [0, 1] has no meaning for them.
    if (!nir_is_output_store(store) || !is_color_output(shader->info.stage, store.io_semantics().location) ||
        nir_alu_type_base(store.src_type()) != nir_type_float)
      return false;
    nir_src_rewrite(&store.src[0], b.fsat(store.src[0].ssa));
    return true;
  });
}

bool nir_lower_flatshade_color_inputs(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& load) {
    if (load.intrinsic != nir_intrinsic_load_interpolated_input || !nir_is_color_varying(load.io_semantics().location))
      return false;
    auto* barycentric = load.src[0].ssa->as<nir_intrinsic_instr>();
    // An explicit qualifier such as smooth gives a mode other than NONE, and that load keeps its
    // interpolation.
    if (!barycentric || !barycentric->has_interp_mode() || barycentric->interp_mode() != INTERP_MODE_NONE) return false;
    nir_def* flat = b.load_input(load.src[1].ssa, {.components = load.num_components, .bit_size = load.def.bit_size});
    // Base, component and semantics must carry over, or the flat load would read another input.
    nir_intrinsic_copy_const_indices(flat->as<nir_intrinsic_instr>(), &load);
    nir_def_replace(&load.def, flat);
    return true;
  });
}

bool nir_lower_two_sided_color(nir_shader* shader, bool face_is_sysval) {
  if (shader->info.stage != VORL_SHADER_FRAGMENT) return false;
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& front) {
    if (!nir_is_input_load(front, VARYING_SLOT_COL0) && !nir_is_input_load(front, VARYING_SLOT_COL1)) return false;
    nir_def* facing = is_front_facing(b, face_is_sysval);
    nir_intrinsic_instr* back = nir_reissue_intrinsic(b, front, front.num_components);
    nir_io_semantics semantics = front.io_semantics();
    // The same distance leads from COL0 to BFC0 and from COL1 to BFC1.
    semantics.location += VARYING_SLOT_BFC0 - VARYING_SLOT_COL0;
    back->set_io_semantics(semantics);
    back->name = nullptr;
    b.cursor = nir_after_instr(&front);
    // The select itself reads the front colour, so just the uses after it are rewritten; replacing
    // them all would make it its own operand.
    nir_def_rewrite_later_uses(&front.def, b.bcsel(facing, &front.def, &back->def));
    return true;
  });
}

}  // namespace brelind
