/*
 * Replaces an if whose then branch holds one demote or terminate and nothing else by the
 * conditional form of the same intrinsic, placed in front of the if. The ifs are collected before
 * the first replacement, since each one changes the blocks being walked.
 */
#include "compiler/nir/opt/control_flow/conditional_discard.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

bool replace_by_conditional_discard(nir_if& branch, nir_function_impl& impl) {
  const nir_block& body = *branch.first_then_block();
  if (!nir_cf_list_is_empty_block(branch.else_list) || !branch.then_list.is_singular() || !body.instrs.is_singular() ||
      !branch.block_after()->phis().empty() || branch.block_before()->jump())
    return false;
  nir_instr& only = *body.instrs.first();
  const bool demotes = only.as(nir_intrinsic_demote) || only.as(nir_intrinsic_demote_if);
  if (!demotes && !only.as(nir_intrinsic_terminate) && !only.as(nir_intrinsic_terminate_if)) return false;

  nir_builder b(&impl, nir_before_cf_node(&branch));
  nir_def* condition = branch.condition.ssa;
  // The plain forms have no source and leave the condition as it is; `if (a) demote_if(b)` becomes
  // `demote_if(a & b)`.
  for (const nir_src& own_condition : only.to<nir_intrinsic_instr>().src)
    condition = b.iand(condition, own_condition.ssa);
  b.intrinsic(demotes ? nir_intrinsic_demote_if : nir_intrinsic_terminate_if, {condition});
  nir_cf_node_remove(&branch, &impl);
  return true;
}

}  // namespace

bool nir_opt_conditional_discard(nir_shader* shader) {
  return nir_run_on_impls(shader, {}, [](nir_function_impl& impl) {
    std::vector<nir_if*> inner_first;
    // The block after an inner if comes before the one after the outer if, so `if (a) { if (b)
    // demote; }` is first reduced to `if (a) demote_if(b)`.
    for (const nir_block& block : impl.blocks())
      if (nir_if* branch = block.prev() ? block.prev()->as<nir_if>() : nullptr) inner_first.push_back(branch);
    bool progress = false;
    for (nir_if* branch : inner_first) progress |= replace_by_conditional_discard(*branch, impl);
    return progress;
  });
}

}  // namespace brelind
