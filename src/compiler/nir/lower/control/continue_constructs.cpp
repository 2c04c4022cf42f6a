/*
 * Gathers the loops that have a continue construct and folds each construct into the loop body,
 * according to how many live paths reach it. With none it is deleted, with one it is pasted at the
 * end of that block, and with several it goes to the top of the body behind a flag. Phis pass
 * through registers while code moves, and SSA form is rebuilt once after the last loop.
 */
#include "compiler/nir/lower/control/continue_constructs.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/block_registers.h"
#include "compiler/nir/lower/control/registers_to_ssa.h"
#include "compiler/nir/lower/repair_ssa.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

// Several paths lead to the construct, so it runs at the top of every iteration but the first.
void move_to_top(nir_loop& loop, nir_function_impl& impl) {
  // The target's phis name predecessors that the construct will not have in its new place, so they
  // become registers before the cut.
  nir_block_ssa_rewrite_helper(loop.continue_target(), &impl);
  nir_cf_list construct = nir_cf_cut(loop.continue_list, impl);
  nir_builder b(&impl, nir_before_cf_node(&loop));
  nir_variable* repeating = nir_local_variable_create(b.impl, glsl_bool_type, "cont");
  b.store(repeating, b.imm_bool(false));
  b.cursor = nir_before_cf_list(loop.body);
  b.if_then(b.load(repeating), [&] { b.cursor = nir_cf_paste(construct, b.cursor, impl); });
  // Set after the guarded construct: the first iteration reads false and skips it, later ones read
  // true.
  b.store(repeating, b.imm_bool(true));
}

void lower_loop(nir_loop& loop, nir_function_impl& impl) {
  std::vector<nir_block*> reachable;
  for (nir_block* pred : loop.continue_target()->predecessors)
    if (!pred->predecessors.empty()) reachable.push_back(pred);
  // Removing the continue block changes the header's predecessors, so its phis must be gone by
  // then.
  nir_block_ssa_rewrite_helper(loop.header(), &impl);

  if (reachable.size() > 1) {
    move_to_top(loop, impl);
  } else {
    nir_block_resolve_phis(loop.continue_target(), impl, reachable.empty() ? nullptr : reachable[0]);
    // Read before the cut takes the list's blocks away.
    const bool leaves = nir_last_block(loop.continue_list)->jump();
    nir_cf_list construct = nir_cf_cut(loop.continue_list, impl);
    if (reachable.empty()) {
      nir_cf_list_delete(&construct);
    } else {
      // A block can end in only one jump, so the construct's own jump replaces the one that led to
      // it.
      if (leaves && reachable[0]->jump()) nir_jump_remove(reachable[0]->jump(), &impl);
      nir_cf_paste(construct, nir_after_block_before_jump(reachable[0]), impl);
    }
  }
  nir_loop_remove_continue_block(&loop);
}

bool lower_loops(nir_function_impl& impl) {
  std::vector<nir_loop*> inner_first;
  // A loop is found from the block after it, which comes earlier for an inner loop than for the
  // one around it.
  for (const nir_block& block : impl.blocks())
    if (nir_loop* loop = block.prev() ? block.prev()->as<nir_loop>() : nullptr; loop && loop->has_continue_construct())
      inner_first.push_back(loop);
  if (inner_first.empty()) return false;

  nir_rematerialize_derefs_in_use_blocks(&impl);
  for (nir_loop* loop : inner_first) lower_loop(*loop, impl);
  nir_metadata_preserve(&impl, nir_metadata_none);
  nir_lower_reg_intrinsics_to_ssa_impl(&impl);
  nir_impl_repair_ssa(&impl);
  return true;
}

}  // namespace

bool nir_lower_continue_constructs(nir_shader* shader) { return nir_run_on_impls(shader, {}, lower_loops); }

}  // namespace brelind
