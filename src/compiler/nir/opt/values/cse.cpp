/*
 * Walks the instructions of each function with a set of those already seen and removes one when
 * the set has an equal entry that dominates it. The dominance test reads block metadata, hence the
 * needs entry.
 */
#include "compiler/nir/opt/values/cse.h"

#include "compiler/nir/analysis/cse_set.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

bool dominates(const nir_instr& earlier, const nir_instr& later) {
  return nir_block_dominance_test(earlier.block, later.block);
}

bool merge_equal_instrs(nir_function_impl& impl) {
  nir_cse_set seen;
  bool progress = false;
  for (nir_instr& instr : impl.each()) {
    if (!seen.add_or_replace(&instr, dominates)) continue;
    nir_instr_remove(&instr);
    progress = true;
  }
  return progress;
}

}  // namespace

bool nir_opt_cse(nir_shader* shader) {
  return nir_run_on_impls(shader, {.needs = nir_metadata_control_flow, .keeps = nir_metadata_control_flow},
                          merge_equal_instrs);
}

}  // namespace brelind
