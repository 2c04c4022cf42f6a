/*
 * Matches position stores made through derefs, so it must run while outputs are still variables;
 * stores that are already lowered to IO intrinsics pass through unchanged.
 */
#include "compiler/nir/lower/fixed_function/clip_halfz.h"

#include "compiler/nir/core/pass.h"

namespace brelind {

void nir_lower_clip_halfz(nir_shader* shader) {
  const gl_shader_stage stage = shader->info.stage;
  if (stage != VORL_SHADER_VERTEX && stage != VORL_SHADER_TESS_EVAL && stage != VORL_SHADER_GEOMETRY) return;
  nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& store) {
    if (store.intrinsic != nir_intrinsic_store_deref) return false;
    const nir_variable* var = store.deref()->root_variable();
    if (!var || var->data.mode != nir_var_shader_out || var->data.location != VARYING_SLOT_POS) return false;
    nir_def* position = store.src[1].ssa;
    // A one-component value stands for x, y, z and w alike.
    auto component = [&](unsigned i) { return position->num_components == 1 ? position : b.channel(position, i); };
    nir_def* w = component(3);
    nir_def* sum = b.fadd(component(2), w);
    // With w = 2, a z of -2 becomes 0 and a z of 2 stays 2.
    nir_def* z = b.fmul(sum, b.imm_float(0.5, sum->bit_size));
    nir_src_rewrite(&store.src[1], b.vec({component(0), component(1), z, w}));
    return true;
  });
}

}  // namespace brelind
