// The passes that make a freshly translated shader, all variables and moves, fit for a driver.

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/int64.h"
#include "compiler/nir/lower/memory/uniforms_to_ubo.h"
#include "compiler/nir/lower/texture/image_derefs.h"
#include "compiler/nir/lower/texture/lower_tex.h"
#include "compiler/nir/lower/texture/sampler_derefs.h"
#include "compiler/nir/lower/variables/compute_system_values.h"
#include "compiler/nir/lower/variables/system_values.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/optimize_round.h"
#include "compiler/tgsi/to_nir/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

// Brings the shader into SSA form, replaces what the driver cannot take directly and then
// optimizes it. Which lowerings run depends on the screen's capabilities and on the compiler
// options that the shader carries. A driver with a finalize_nir hook takes over the last stage;
// otherwise the common optimization rounds repeat until one makes no progress.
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
    while (nir_optimize_round(shader, {.if_options = nir_opt_if_fold_bool_phis})) continue;
  // Gathered last, because the passes above can remove or rewrite the inputs, outputs and resource
  // uses that the info describes.
  nir_shader_gather_info(shader, nir_entrypoint_impl(shader));
}

}  // namespace brelind
