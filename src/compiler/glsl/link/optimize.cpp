#include "compiler/glsl/link/optimize.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/analysis/gather_xfb.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/flrp.h"
#include "compiler/nir/lower/alu/pack.h"
#include "compiler/nir/lower/alu_by_options.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/control/phis_to_scalar.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/io/io_passes.h"
#include "compiler/nir/lower/io/io_to_scalar.h"
#include "compiler/nir/lower/variables/copies.h"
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
#include "compiler/nir/opt/find_array_copies.h"
#include "compiler/nir/opt/if.h"
#include "compiler/nir/opt/if_to_select.h"
#include "compiler/nir/opt/loop.h"
#include "compiler/nir/opt/loop_unroll.h"
#include "compiler/nir/opt/phi_precision.h"
#include "compiler/nir/opt/remove_phis.h"
#include "compiler/nir/opt/undef.h"
#include "compiler/nir/opt/varyings/linked_varyings.h"
#include "compiler/nir/opt/vectorize_io.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"
#include "util/env_options.h"

namespace brelind {
namespace {

// Larger selects cost more than the branch that they replace.
constexpr unsigned if_to_select_limit = 8;

// The flrp lowering wants to see the constants that the other passes have folded, and runs once.
bool lower_flrp_once(nir_shader* shader) {
  if (shader->info.flrp_lowered) return false;
  shader->info.flrp_lowered = true;
  const nir_shader_compiler_options& options = *shader->options;
  const unsigned sizes =
      (options.expand_flrp16 ? 16 : 0) | (options.expand_flrp32 ? 32 : 0) | (options.expand_flrp64 ? 64 : 0);
  if (!sizes || !nir_pass(shader, nir_lower_flrp, sizes, false)) return false;
  nir_pass(shader, nir_opt_constant_fold);
  return true;
}

bool wants_unrolling(const nir_shader_compiler_options& options) {
  return options.unroll_max_iterations ||
         (options.unroll_max_iterations_fp64 && (options.fp64_expand_mask & lower_doubles_full_software));
}

// One iteration. Passes that only reshape the code for the others do not count as progress, so that the loop ends.
bool optimize_once(nir_shader* shader) {
  const nir_shader_compiler_options& options = *shader->options;
  bool progress = false;
  nir_pass(shader, nir_lower_vars_to_ssa);
  progress |= nir_pass(shader, nir_remove_dead_variables,
                       nir_var_function_temp | nir_var_shader_temp | nir_var_mem_shared, nullptr);
  progress |= nir_pass(shader, nir_opt_find_array_copies);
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
  progress |= nir_pass(shader, nir_opt_if, nir_opt_if_default);
  progress |= nir_pass(shader, nir_opt_dead_cf);
  progress |= nir_pass(shader, nir_opt_cse);
  progress |= nir_pass(shader, nir_opt_if_to_select, if_to_select_limit, true, true);
  progress |= nir_pass(shader, nir_opt_phi_precision);
  progress |= nir_pass(shader, nir_apply_algebraic_rules);
  progress |= nir_pass(shader, nir_opt_constant_fold);
  progress |= nir_pass(shader, nir_io_fold_const_offset_into_base, nir_var_shader_in | nir_var_shader_out);
  progress |= lower_flrp_once(shader);
  progress |= nir_pass(shader, nir_opt_undef);
  progress |= nir_pass(shader, nir_opt_conditional_discard);
  if (wants_unrolling(options)) progress |= nir_pass(shader, nir_opt_loop_unroll);
  return progress;
}

// The interface of a stage that another stage of the program sees.
nir_variable_mode varying_modes(const nir_shader* shader) {
  switch (shader->info.stage) {
    case VORL_SHADER_VERTEX: return nir_var_shader_out;
    case VORL_SHADER_FRAGMENT: return nir_var_shader_in;
    default: return nir_var_shader_in | nir_var_shader_out;
  }
}

struct varying_optimizer {
  std::vector<nir_shader*> shaders;  // the linked stages in order
  unsigned max_uniform_components = UINT32_MAX;
  unsigned max_ubos = UINT32_MAX;
  bool spirv = false;

  // Whether the producer changed.
  bool optimize_pair(size_t producer) {
    nir_shader* first = shaders[producer];
    nir_shader* second = shaders[producer + 1];
    const nir_linked_varyings_progress progress =
        nir_opt_linked_varyings(first, second, spirv, max_uniform_components, max_ubos);
    if (progress.producer) glsl_nir_optimize_loop(first);
    if (progress.consumer) glsl_nir_optimize_loop(second);
    return progress.producer;
  }

  void run() {
    for (nir_shader* shader : shaders) {
      nir_pass(shader, nir_lower_io_to_scalar, varying_modes(shader), nullptr);
      glsl_nir_optimize_loop(shader);
    }
    // Removing an output of a producer can make the inputs that fed it dead, so changes go back up once.
    size_t highest_changed = 0;
    for (size_t k = 0; k + 1 < shaders.size(); k++)
      if (optimize_pair(k)) highest_changed = k;
    for (size_t k = highest_changed; k-- > 0;) optimize_pair(k);
  }
};

}  // namespace

void glsl_nir_optimize_loop(nir_shader* shader) {
  while (optimize_once(shader)) {
  }
  nir_pass(shader, nir_lower_var_copies);
}

void link_nir_optimize_varyings(const context_constants& constants, shader_program& program, bool spirv) {
  bool enabled = !debug_get_bool_option("VORL_GLSL_DISABLE_IO_OPT", false);
  varying_optimizer optimizer{.spirv = spirv};
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked) continue;
    nir_shader* shader = linked->program->nir.get();
    if (shader->info.stage == VORL_SHADER_COMPUTE) return;
    optimizer.shaders.push_back(shader);
    const stage_limits& limits = constants.stage[linked->stage];
    optimizer.max_uniform_components = std::min(optimizer.max_uniform_components, limits.max_uniform_components);
    optimizer.max_ubos = std::min(optimizer.max_ubos, limits.max_uniform_blocks);
    if (shader->options->io_options & io_dont_optimize) enabled = false;
  }
  for (nir_shader* shader : optimizer.shaders) nir_pass(shader, nir_lower_io_passes, true);
  if (!enabled || optimizer.shaders.empty()) return;

  if (optimizer.shaders.size() == 1) {
    nir_shader* shader = optimizer.shaders.front();
    nir_pass(shader, nir_lower_io_to_scalar, varying_modes(shader), nullptr);
    nir_pass(shader, nir_opt_vectorize_io, varying_modes(shader));
    return;
  }
  optimizer.run();
  for (nir_shader* shader : optimizer.shaders) {
    nir_pass(shader, nir_opt_vectorize_io, varying_modes(shader));
    nir_pass(shader, nir_recompute_io_bases, nir_var_shader_in | nir_var_shader_out);
    if (shader->xfb_info) nir_gather_xfb_info_from_io_stores(shader);
  }
}

}  // namespace brelind
