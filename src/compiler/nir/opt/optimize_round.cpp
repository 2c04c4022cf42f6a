/*
 * Runs a fixed sequence of clean-up passes over a shader once and tells whether another round may
 * pay off. Variables are turned into plain values first, then instructions are reshaped and
 * cleaned, control flow is simplified, and values are folded; loop unrolling comes last. The order
 * matters, since many passes feed on what earlier ones expose or leave dead. One flag in the
 * shader's info carries state from round to round, so that the flrp lowering is not repeated.
 */
#include "compiler/nir/opt/optimize_round.h"

#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/flrp.h"
#include "compiler/nir/lower/alu/pack.h"
#include "compiler/nir/lower/alu_by_options.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/control/phis_to_scalar.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/control_flow/conditional_discard.h"
#include "compiler/nir/opt/control_flow/dead_cf.h"
#include "compiler/nir/opt/control_flow/if_to_select.h"
#include "compiler/nir/opt/control_flow/remove_phis.h"
#include "compiler/nir/opt/loops/loop.h"
#include "compiler/nir/opt/loops/loop_unroll.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/values/cse.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/values/phi_precision.h"
#include "compiler/nir/opt/values/undef.h"
#include "compiler/nir/opt/variables/copy_prop_vars.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/nir/opt/variables/dead_write_vars.h"
#include "compiler/nir/opt/variables/find_array_copies.h"

namespace brelind {
namespace {

// Larger selects cost more than the branch that they replace.
constexpr unsigned if_to_select_limit = 8;

// The flrp lowering wants to see the constants that the other passes have folded, and runs once.
bool lower_flrp_once(nir_shader* shader) {
  // The flag is set before the options are looked at, so later rounds return at once even if no
  // width needed lowering.
  if (shader->info.flrp_lowered) return false;
  shader->info.flrp_lowered = true;
  const nir_shader_compiler_options& options = *shader->options;
  // The widths double as bits of a mask: expanding 16 and 32 gives 48, and 0 means that there is
  // nothing to lower.
  const unsigned bit_sizes =
      (options.expand_flrp16 ? 16 : 0) | (options.expand_flrp32 ? 32 : 0) | (options.expand_flrp64 ? 64 : 0);
  if (!bit_sizes || !nir_pass(shader, nir_lower_flrp, bit_sizes, false)) return false;
  nir_pass(shader, nir_opt_constant_fold);
  return true;
}

// A general iteration limit is enough by itself. The fp64 limit counts only if the caller asks for
// it and doubles are lowered fully to software.
bool wants_unrolling(const nir_shader_compiler_options& options, bool software_fp64) {
  return options.unroll_max_iterations || (software_fp64 && options.unroll_max_iterations_fp64 &&
                                           (options.fp64_expand_mask & lower_doubles_full_software));
}

}  // namespace

bool nir_optimize_round(nir_shader* shader, const nir_optimize_round_options& choices) {
  const nir_shader_compiler_options& options = *shader->options;
  bool progress = false;
  nir_pass(shader, nir_lower_vars_to_ssa);
  progress |= nir_pass(shader, nir_remove_dead_variables,
                       nir_var_function_temp | nir_var_shader_temp | nir_var_mem_shared, nullptr);
  if (choices.find_array_copies) progress |= nir_pass(shader, nir_opt_find_array_copies);
  // Forwarding stored values to their loads can leave the stores unread, which the next pass then
  // removes. The results are joined with |= rather than ||, which would skip a pass once progress
  // is true.
  progress |= nir_pass(shader, nir_opt_copy_prop_vars);
  progress |= nir_pass(shader, nir_opt_dead_write_vars);
  // Splitting vectors leaves moves and vecs behind, so it comes before the copy propagation and
  // dead code passes below.
  if (options.lower_to_scalar) {
    nir_pass(shader, nir_scalarize_alu, options.lower_to_scalar_filter);
    nir_pass(shader, nir_lower_phis_to_scalar, false);
  }
  nir_pass(shader, nir_lower_alu_by_options);
  nir_pass(shader, nir_lower_pack);
  progress |= nir_pass(shader, nir_opt_copy_prop);
  progress |= nir_pass(shader, nir_opt_remove_phis);
  progress |= nir_pass(shader, nir_opt_dce);
  // The two extra passes tidy up after changed loops before the if passes read the code; progress
  // is already set, so their results are not needed.
  if (nir_pass(shader, nir_opt_loop)) {
    progress = true;
    nir_pass(shader, nir_opt_copy_prop);
    nir_pass(shader, nir_opt_dce);
  }
  progress |= nir_pass(shader, nir_opt_if, choices.if_options);
  progress |= nir_pass(shader, nir_opt_dead_cf);
  progress |= nir_pass(shader, nir_opt_cse);
  progress |= nir_pass(shader, nir_opt_if_to_select, if_to_select_limit, true, true);
  progress |= nir_pass(shader, nir_opt_phi_precision);
  progress |= nir_pass(shader, nir_apply_algebraic_rules);
  progress |= nir_pass(shader, nir_opt_constant_fold);
  // Placed after constant folding, so that offsets that have just become constant are caught in
  // the same round.
  if (choices.fold_io_offsets)
    progress |= nir_pass(shader, nir_io_fold_const_offset_into_base, nir_var_shader_in | nir_var_shader_out);
  progress |= lower_flrp_once(shader);
  progress |= nir_pass(shader, nir_opt_undef);
  progress |= nir_pass(shader, nir_opt_conditional_discard);
  // A run unrolls one level of a nest. The next runs here rather than in the next round, whose passes would each read
  // the whole nest again for every level; what a run leaves dead goes first, lest the next copy it.
  if (wants_unrolling(options, choices.unroll_software_fp64)) {
    // Ends with the first run that unrolls nothing: three successful runs are followed by a fourth
    // that reports no change.
    while (nir_pass(shader, nir_opt_loop_unroll)) {
      progress = true;
      nir_pass(shader, nir_opt_copy_prop);
      nir_pass(shader, nir_opt_dce);
    }
  }
  return progress;
}

}  // namespace brelind
