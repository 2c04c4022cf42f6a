#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/pass.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/emulation/shared.h"

namespace brelind {

namespace {

// Set on input attachments: the binding of framebuffer fetches.
constexpr unsigned zarn_fbfetch_binding = 5;

void replace_later_uses(nir_def* old, nir_def* replacement) {
  nir_def_rewrite_uses_after(old, replacement, replacement->parent_instr);
}

// How far from the viewport's centre, in pixels, a vertex may project before its w is raised. The CPU device
// misplaces the depth and coverage of a primitive one of whose vertices would project about 2^27 pixels or more from
// there (a w near 0 beside an x or y of the order of 1), though that vertex is clipped away: measured right at
// 2^26.75 and wrong from 2^27 whatever the viewport's size, the reach of a window position held in 32 bits as
// sixteenths of a pixel. A quarter of that leaves room for the viewport's offset and for rounding, and keeps the
// positions that the device clips right, such as (100000, 0.6, 0, 1) in a viewport a few hundred pixels wide.
constexpr double farthest_projection = 1 << 25;

}  // namespace

bool zarn_raise_near_zero_w(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& store) {
    if (store.intrinsic != nir_intrinsic_store_deref) return false;
    const nir_variable* var = store.deref()->root_variable();
    if (!var || var->data.mode != nir_var_shader_out || var->data.location != VARYING_SLOT_POS) return false;
    nir_def* position = store.src[1].ssa;
    if (position->num_components != 4) return false;
    const unsigned bits = position->bit_size;
    nir_def* scale = b.fabs(zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_VIEWPORT_SCALE, 2));
    if (bits != scale->bit_size) scale = b.f2f(scale, bits);
    // How far the vertex lies from the viewport's centre, in pixels, times w.
    nir_def* reach = b.fmax(b.fmul(b.fabs(b.channel(position, 0)), b.channel(scale, 0)),
                            b.fmul(b.fabs(b.channel(position, 1)), b.channel(scale, 1)));
    nir_def* least = b.fmul(reach, b.imm_float(1.0 / farthest_projection, bits));
    nir_def* w = b.channel(position, 3);
    // A w of 0 goes to the positive side, where GL's clip volume lies.
    nir_def* raised = b.bcsel(b.flt(w, b.imm_float(0, bits)), b.fneg(least), least);
    nir_def* kept = b.bcsel(b.flt(b.fabs(w), least), raised, w);
    nir_src_rewrite(&store.src[1],
                    b.vec({b.channel(position, 0), b.channel(position, 1), b.channel(position, 2), kept}));
    return true;
  });
}

bool zarn_flip_point_coord(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_dominance, [](nir_builder& b, nir_intrinsic_instr& load) {
    if (load.intrinsic != nir_intrinsic_load_point_coord) return false;
    b.cursor = nir_after_instr(&load);
    nir_def* flipped = b.vec({b.channel(&load.def, 0), b.fsub(b.imm_float(1.0), b.channel(&load.def, 1))});
    replace_later_uses(&load.def, flipped);
    return true;
  });
}

bool zarn_draw_id_from_push_constant(nir_shader* shader) {
  const bool progress =
      nir_run_intrinsic_pass(shader, nir_metadata_dominance, [](nir_builder& b, nir_intrinsic_instr& load) {
        if (load.intrinsic != nir_intrinsic_load_draw_id) return false;
        nir_def_rewrite_uses(&load.def, zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_DRAW_ID, 1));
        nir_instr_remove(&load);
        return true;
      });
  // No longer read from the device, which then needs no draw parameters for it.
  if (progress) shader->info.system_values_read.reset(SYSTEM_VALUE_DRAW_ID);
  return progress;
}

bool zarn_sample_interp_to_load(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& interp) {
    if (interp.intrinsic != nir_intrinsic_interp_deref_at_sample) return false;
    nir_def_rewrite_uses(&interp.def, b.load(interp.deref()));
    nir_instr_remove(&interp);
    return true;
  });
}

bool zarn_lower_fbfetch(nir_shader* shader, bool multisampled) {
  return nir_run_intrinsic_pass(shader, nir_metadata_dominance, [&](nir_builder& b, nir_intrinsic_instr& load) {
    if (load.intrinsic != nir_intrinsic_load_deref) return false;
    const nir_variable* fetched = load.deref()->root_variable();
    if (!fetched || !fetched->data.fb_fetch_output) return false;
    b.cursor = nir_after_instr(&load);
    nir_variable* attachment =
        nir_variable_create(shader, nir_var_uniform,
                            glsl_image_type_get(multisampled ? GLSL_SAMPLER_DIM_SUBPASS_MS : GLSL_SAMPLER_DIM_SUBPASS,
                                                false, GLSL_TYPE_FLOAT),
                            fetched->name);
    attachment->data = fetched->data;
    attachment->data.mode = nir_var_uniform;
    attachment->data.binding = zarn_fbfetch_binding;
    attachment->data.index = 0;  // the input-attachment index
    attachment->data.sample = multisampled;
    attachment->data.location = 0;
    nir_def* sample = multisampled ? b.load_sample_id() : b.undef(1, 32);
    nir_def* texel = b.image_deref_load(
        b.deref_var(attachment), b.imm_ivec({0, 0, 0, 0}), sample, b.imm_int(0),
        {.components = 4, .bit_size = 32, .dest_type = nir_type_float32, .image_dim = attachment->type->sampler_dim});
    nir_def_rewrite_uses(&load.def, b.trim(texel, load.def.num_components));
    nir_instr_remove(&load);
    return true;
  });
}

bool zarn_lower_bool_conversions(nir_shader* shader) {
  return nir_run_instruction_pass<nir_alu_instr>(
      shader, nir_metadata_control_flow, [](nir_builder& b, nir_alu_instr& alu) {
        if (alu.op != nir_op_b2b32 && alu.op != nir_op_b2b1) return false;
        nir_def* a = nir_builder_alu_src_as_def(b, &alu, 0);
        nir_def* value = alu.op == nir_op_b2b32 ? b.b2i32(a) : b.ine(a, b.imm_zero(a->num_components, a->bit_size));
        nir_def_rewrite_uses(&alu.def, value);
        nir_instr_remove(&alu);
        return true;
      });
}

bool zarn_lower_sparse(nir_shader* shader) {
  return nir_run_instruction_pass(shader, nir_metadata_dominance, [](nir_builder& b, nir_instr& instr) {
    b.cursor = nir_after_instr(&instr);
    nir_def* result = nullptr;
    if (auto* tex = instr.as<nir_tex_instr>(); tex && tex->is_sparse) {
      result = &tex->def;
    } else if (auto* intrinsic = instr.as<nir_intrinsic_instr>()) {
      switch (intrinsic->intrinsic) {
        case nir_intrinsic_image_deref_sparse_load: result = &intrinsic->def; break;
        case nir_intrinsic_is_sparse_texels_resident:
          nir_def_rewrite_uses(&intrinsic->def, b.ine(intrinsic->src[0].ssa, 0));
          nir_instr_remove(intrinsic);
          return true;
        case nir_intrinsic_sparse_residency_code_and:
          nir_def_rewrite_uses(&intrinsic->def, b.iand(intrinsic->src[0].ssa, intrinsic->src[1].ssa));
          nir_instr_remove(intrinsic);
          return true;
        default: return false;
      }
    }
    if (!result) return false;
    // The residency code is the last component; it becomes 1 when the texels are resident.
    const unsigned last = result->num_components - 1;
    nir_def* code = b.b2i32(b.is_sparse_resident_zarn(result));
    replace_later_uses(result, b.replace_component(result, last, code));
    return true;
  });
}

}  // namespace brelind
