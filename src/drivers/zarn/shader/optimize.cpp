// The one optimisation loop of the zarn compiler: the generic passes again and again until none of them changes
// the shader, then the late algebraic rules. Every pass counted here must report progress truthfully, since the
// loop has no bound.
#include "drivers/zarn/shader/optimize.h"
#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/bit_size.h"
#include "compiler/nir/lower/alu/int64.h"
#include "compiler/nir/lower/alu_by_options.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/control/phis_to_scalar.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/control_flow/dead_cf.h"
#include "compiler/nir/opt/control_flow/if_to_select.h"
#include "compiler/nir/opt/control_flow/remove_phis.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/values/cse.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/values/shrink_vectors.h"
#include "compiler/nir/opt/values/undef.h"
#include "compiler/nir/opt/variables/copy_prop_vars.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/shader/passes.h"

namespace brelind {
namespace {

// Brings a shader to a state that the generic passes no longer change. In zarn_optimize_nir the
// operations that the shader's options expand are lowered at the head of each round, the cleanups
// and algebraic rules follow, and a change by a counted pass starts another round, so that
// whatever the rules form meets the lowerings again. The two filters pick the ALU instructions
// that nir_scalarize_alu splits. The late rules run in a loop of their own afterwards, and nothing
// leads back from there to the first loop.
constexpr unsigned if_to_select_limit = 8;

bool is_64bit(const nir_def& def) { return def.bit_size == 64; }

// pack_64_2x32 and unpack_64_2x32 on whole vectors become their split forms, which the software doubles take.
bool lower_64bit_packs(nir_shader* nir) {
  return nir_run_instruction_pass<nir_alu_instr>(
      nir, nir_metadata_control_flow, [](nir_builder& b, nir_alu_instr& alu) {
        nir_def* replacement;
        if (alu.op == nir_op_pack_64_2x32) {
          // The source is read through its swizzle, so channels 0 and 1 are the words that the
          // pack takes, the low word first.
          nir_def* v = nir_builder_alu_src_as_def(b, &alu, 0);
          replacement = b.pack_64_2x32_split(b.channel(v, 0), b.channel(v, 1));
        } else if (alu.op == nir_op_unpack_64_2x32) {
          nir_def* v = nir_builder_alu_src_as_def(b, &alu, 0);
          replacement = b.vec({b.unpack_64_2x32_split_x(v), b.unpack_64_2x32_split_y(v)});
        } else {
          return false;
        }
        // The uses move to the replacement before the instruction goes, since a removed
        // instruction must leave no users of its result behind.
        nir_def_rewrite_uses(&alu.def, replacement);
        nir_instr_remove(&alu);
        return true;
      });
}

}  // namespace

bool zarn_is_split_pack_alu(const nir_instr& instr) {
  const nir_alu_instr* alu = instr.as<nir_alu_instr>();
  if (!alu) return false;
  switch (alu->op) {
    case nir_op_pack_32_2x16_split:
    case nir_op_pack_64_2x32_split:
    case nir_op_unpack_32_2x16_split_x:
    case nir_op_unpack_32_2x16_split_y:
    case nir_op_unpack_64_2x32_split_x:
    case nir_op_unpack_64_2x32_split_y: return true;
    default: return false;
  }
}

bool zarn_instr_has_64bit_value(const nir_instr& instr) {
  // The visitors take a mutable instruction, but both callbacks here only read it.
  nir_instr* any = const_cast<nir_instr*>(&instr);
  bool found = false;
  nir_foreach_def(any, [&](nir_def& def) { found |= is_64bit(def); });
  // The source walk stops and returns false at the first 64-bit source, hence the negation.
  // Sources count too, because a comparison of two 64-bit integers has a boolean result and would
  // otherwise be missed.
  return found || !nir_foreach_src(any, [](nir_src& src) { return !is_64bit(*src.ssa); });
}

// A null `zs` leaves out the removal of out-of-bounds buffer access, as there is nothing to gather
// the buffer variables from, and a false `shrink` leaves out the shrinking of vectors.
void zarn_optimize_nir(nir_shader* nir, const zarn_shader* zs, bool shrink) {
  const nir_shader_compiler_options& options = *nir->options;
  bool progress;
  do {
    progress = false;
    // The results of this pass and of the next two are not added to `progress`: their changes
    // alone do not repeat the loop, only a change by a counted pass after them does.
    if (options.int64_expand_mask) nir_pass(nir, nir_lower_int64);
    if (options.fp64_expand_mask & lower_doubles_full_software) nir_pass(nir, lower_64bit_packs);
    nir_pass(nir, nir_lower_vars_to_ssa);
    progress |= nir_pass(nir, nir_scalarize_alu, zarn_is_split_pack_alu);
    // The 64-bit lowering and the rules may form operations that the options expand, high products among them.
    progress |= nir_pass(nir, nir_lower_alu_by_options);
    progress |= nir_pass(nir, nir_opt_copy_prop_vars);
    progress |= nir_pass(nir, nir_opt_copy_prop);
    progress |= nir_pass(nir, nir_opt_remove_phis);
    if (options.int64_expand_mask) {
      progress |= nir_pass(nir, nir_lower_64bit_phis);
      progress |= nir_pass(nir, nir_scalarize_alu, zarn_instr_has_64bit_value);
    }
    progress |= nir_pass(nir, nir_opt_dce);
    progress |= nir_pass(nir, nir_opt_dead_cf);
    progress |= nir_pass(nir, nir_lower_phis_to_scalar, false);
    progress |= nir_pass(nir, nir_opt_cse);
    progress |= nir_pass(nir, nir_opt_if_to_select, if_to_select_limit, true, true);
    progress |= nir_pass(nir, nir_apply_algebraic_rules);
    progress |= nir_pass(nir, nir_opt_constant_fold);
    progress |= nir_pass(nir, nir_opt_undef);
    progress |= nir_pass(nir, zarn_lower_bool_conversions);
    if (zs) progress |= nir_pass(nir, zarn_remove_bo_out_of_bounds, zarn_gather_bo_variables(*zs, nir));
    if (shrink) progress |= nir_pass(nir, nir_opt_shrink_vectors, false);
  } while (progress);

  // Only the late rules decide when this loop ends; the three cleanups tidy what a change left
  // behind, before the rules match again, and their own progress is not counted.
  while (nir_pass(nir, nir_apply_late_algebraic_rules)) {
    nir_pass(nir, nir_opt_copy_prop);
    nir_pass(nir, nir_opt_dce);
    nir_pass(nir, nir_opt_cse);
  }
}

}  // namespace brelind
