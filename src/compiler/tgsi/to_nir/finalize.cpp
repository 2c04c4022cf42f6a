// The passes that make a freshly translated shader, all variables and moves, fit for a driver.

#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/flrp.h"
#include "compiler/nir/lower/alu/int64.h"
#include "compiler/nir/lower/alu/pack.h"
#include "compiler/nir/lower/alu_by_options.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/control/phis_to_scalar.h"
#include "compiler/nir/lower/memory/uniforms_to_ubo.h"
#include "compiler/nir/lower/texture/image_derefs.h"
#include "compiler/nir/lower/texture/lower_tex.h"
#include "compiler/nir/lower/texture/sampler_derefs.h"
#include "compiler/nir/lower/variables/compute_system_values.h"
#include "compiler/nir/lower/variables/system_values.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/conditional_discard.h"
#include "compiler/nir/opt/constant_fold.h"
#include "compiler/nir/opt/copy_prop.h"
#include "compiler/nir/opt/copy_prop_vars.h"
#include "compiler/nir/opt/cse.h"
#include "compiler/nir/opt/dead_cf.h"
#include "compiler/nir/opt/dead_code.h"
#include "compiler/nir/opt/dead_variables.h"
#include "compiler/nir/opt/dead_write_vars.h"
#include "compiler/nir/opt/if.h"
#include "compiler/nir/opt/if_to_select.h"
#include "compiler/nir/opt/loop.h"
#include "compiler/nir/opt/loop_unroll.h"
#include "compiler/nir/opt/phi_precision.h"
#include "compiler/nir/opt/remove_phis.h"
#include "compiler/nir/opt/undef.h"
#include "compiler/tgsi/to_nir/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

bool lower_flrp_once(nir_shader* shader) {
  if (shader->info.flrp_lowered) return false;
  shader->info.flrp_lowered = true;
  const nir_shader_compiler_options& options = *shader->options;
  const unsigned bit_sizes =
      (options.expand_flrp16 ? 16 : 0) | (options.expand_flrp32 ? 32 : 0) | (options.expand_flrp64 ? 64 : 0);
  if (!bit_sizes || !nir_pass(shader, nir_lower_flrp, bit_sizes, false)) return false;
  nir_pass(shader, nir_opt_constant_fold);
  return true;
}

bool optimize_once(nir_shader* shader) {
  const nir_shader_compiler_options& options = *shader->options;
  nir_pass(shader, nir_lower_vars_to_ssa);
  bool progress = nir_pass(shader, [](nir_shader* s) {
    return nir_remove_dead_variables(s, nir_var_shader_temp | nir_var_function_temp | nir_var_mem_shared);
  });
  progress |= nir_pass(shader, nir_opt_copy_prop_vars);
  progress |= nir_pass(shader, nir_opt_dead_write_vars);
  if (options.lower_to_scalar) {
    nir_pass(shader, nir_scalarize_alu, options.lower_to_scalar_filter);
    nir_pass(shader, nir_lower_phis_to_scalar, false);
  }
  nir_pass(shader, nir_lower_alu_by_options);
  nir_pass(shader, nir_lower_pack);
  progress |= nir_pass(shader, nir_opt_copy_prop);
  progress |= nir_pass(shader, nir_opt_remove_phis);
  progress |= nir_pass(shader, nir_opt_dce);
  if (nir_pass(shader, nir_opt_loop)) {
    progress = true;
    nir_pass(shader, nir_opt_copy_prop);
    nir_pass(shader, nir_opt_dce);
  }
  progress |= nir_pass(shader, nir_opt_if, nir_opt_if_fold_bool_phis);
  progress |= nir_pass(shader, nir_opt_dead_cf);
  progress |= nir_pass(shader, nir_opt_cse);
  progress |= nir_pass(shader, nir_opt_if_to_select, 8, true, true);
  progress |= nir_pass(shader, nir_opt_phi_precision);
  progress |= nir_pass(shader, nir_apply_algebraic_rules);
  progress |= nir_pass(shader, nir_opt_constant_fold);
  progress |= lower_flrp_once(shader);
  progress |= nir_pass(shader, nir_opt_undef);
  progress |= nir_pass(shader, nir_opt_conditional_discard);
  if (options.unroll_max_iterations) progress |= nir_pass(shader, nir_opt_loop_unroll);
  return progress;
}

}  // namespace

void tgsi_to_nir_finalize(nir_shader* shader, pipe_screen& screen) {
  nir_pass(shader, nir_lower_vars_to_ssa);
  nir_pass(shader, nir_lower_system_values);
  nir_pass(shader, nir_lower_compute_system_values, nullptr);
  if (!screen.caps.texture_rect) nir_pass(shader, nir_lower_tex, nir_lower_tex_options{.lower_rect = true});
  if (shader->options->lower_uniforms_to_ubo)
    nir_pass(shader, nir_lower_uniforms_to_ubo, false,
             !screen.get_shader_param(&screen, shader->info.stage, PIPE_SHADER_CAP_INTEGERS));
  if (shader->options->int64_expand_mask) nir_pass(shader, nir_lower_int64);
  if (!screen.caps.samplers_as_derefs) nir_pass(shader, nir_lower_sampler_derefs);
  if (!screen.caps.images_as_derefs) nir_pass(shader, glsl_nir_lower_image_derefs, false);

  if (screen.finalize_nir)
    screen.finalize_nir(&screen, shader);
  else
    while (optimize_once(shader)) continue;
  nir_shader_gather_info(shader, nir_entrypoint_impl(shader));
}

}  // namespace brelind
