/*
 * Mark and sweep over one function at a time. The marking starts at instructions with effects and
 * at if conditions and follows sources from there; the sweep then unlinks whatever stayed dead.
 * Since an instruction needs a path to such a root, phis that only feed each other round a loop go
 * too.
 */
#include "compiler/nir/opt/values/dead_code.h"

#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

enum liveness : uint8_t { dead, live };

bool has_effect(const nir_instr& instr) {
  switch (instr.kind) {
    case nir_instr_type_call:
    case nir_instr_type_jump: return true;
    case nir_instr_type_intrinsic: return !instr.to<nir_intrinsic_instr>().info().can_eliminate;
    case nir_instr_type_parallel_copy:
      return std::ranges::any_of(instr.to<nir_parallel_copy_instr>().entries, &nir_parallel_copy_entry::dest_is_reg);
    case nir_instr_type_debug_info:
      // Of consecutive source locations, only the last describes anything.
      return instr.to<nir_debug_info_instr>().type == nir_debug_info_src_loc &&
             !(instr.next() && instr.next()->is<nir_debug_info_instr>());
    default: return false;
  }
}

void mark_live(nir_function_impl& impl) {
  std::vector<nir_instr*> pending;
  // The exchange lets an instruction into the worklist only on its first marking, so cycles
  // through phis end.
  auto mark = [&](nir_instr* instr) {
    if (std::exchange(instr->pass_flags, live) == dead) pending.push_back(instr);
  };
  for (nir_block& block : impl.blocks()) {
    for (nir_instr& instr : block.instrs) {
      instr.pass_flags = dead;
      if (has_effect(instr)) mark(&instr);
    }
    if (const nir_if* branch = nir_block_following_if(&block)) mark(branch->condition.ssa->parent_instr);
  }
  // Sources are followed only after the walk has reset the flags of every block. A phi can read a
  // value defined further down, whose old flag could otherwise hide it from marking or whose new
  // mark would be wiped.
  while (!pending.empty()) {
    nir_instr* instr = pending.back();
    pending.pop_back();
    nir_foreach_src(instr, [&](nir_src& src) { mark(src.ssa->parent_instr); });
  }
}

bool remove_dead_code(nir_function_impl& impl) {
  mark_live(impl);
  // Freed only at the end, since dead instructions are on each other's use lists.
  intrusive_list<nir_instr> removed;
  for (nir_instr& instr : impl.each()) {
    if (instr.pass_flags == live) continue;
    nir_instr_remove(&instr);
    removed.push_back(instr);
  }
  const bool progress = !removed.empty();
  nir_instr_free_list(removed);
  return progress;
}

}  // namespace

bool nir_opt_dce(nir_shader* shader) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, remove_dead_code);
}

}  // namespace brelind
