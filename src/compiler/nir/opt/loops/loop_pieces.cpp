#include "compiler/nir/opt/loops/loop_pieces.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/lower/block_registers.h"
#include "compiler/nir/lower/control/loop_closed_ssa.h"

namespace brelind {

nir_loop_pieces::nir_loop_pieces(nir_function_impl& impl, nir_loop& loop)
    : loop_(loop), b_(&impl, nir_before_cf_node(&loop)) {
  // Each copy of a deref then stands beside its use, within the section of the iteration that uses it.
  nir_rematerialize_derefs_in_use_blocks(&impl);
  for (const nir_loop_exit& exit : loop.info->exits) nir_block_resolve_phis(exit.exit_if->block_after(), impl);
  nir_convert_loop_to_loop_closed_ssa(&loop, &impl);
  nir_block_ssa_rewrite_helper(loop.header(), &impl);
  nir_block_ssa_rewrite_helper(loop.block_after(), &impl);
  if (nir_jump_instr* jump = loop.last_body_block()->jump()) nir_jump_remove(jump, &impl);

  nir_if* previous = nullptr;
  auto start = [&] { return previous ? nir_after_cf_node(previous) : nir_before_cf_list(loop.body); };
  for (const nir_loop_exit& exit : loop.info->exits) {
    nir_cf_node_list& leaving = nir_if_branch(*exit.exit_if, !exit.continue_from_then);
    nir_jump_remove(nir_last_block(leaving)->jump(), &impl);
    sections_.push_back({&exit, nir_cf_cut(start(), nir_before_cf_node(exit.exit_if), impl), nir_cf_cut(leaving, impl),
                         nir_cf_cut(nir_if_branch(*exit.exit_if, exit.continue_from_then), impl)});
    previous = exit.exit_if;
  }
  tail_ = nir_cf_cut(start(), nir_after_cf_list(loop.body), impl);
  b_.cursor = nir_before_cf_node(&loop);
}

namespace {

// Removed code is otherwise freed only when the shader is swept, and a nest unrolled from the inside out in one run
// removes at each level all that the levels within have become, which would keep memory growing with the square of
// the nesting. Nothing outside the pieces refers to their instructions any more.
void delete_and_free(nir_cf_list& piece) {
  if (piece.list.empty()) return;
  std::vector<nir_instr*> instrs;
  for (nir_block& block : nir_block_range{nir_first_block(piece.list)})
    for (nir_instr& instr : block.instrs) instrs.push_back(&instr);
  nir_cf_list_delete(&piece);
  for (nir_instr* instr : instrs) nir_instr_free(instr);
}

}  // namespace

nir_loop_pieces::~nir_loop_pieces() {
  nir_cf_node_remove(&loop_, b_.impl);
  // Users go before the values that they use, so that those need no replacement.
  delete_and_free(tail_);
  for (; !sections_.empty(); sections_.pop_back()) {
    section& part = sections_.back();
    for (nir_cf_list* piece : {&part.staying, &part.leaving, &part.before}) delete_and_free(*piece);
  }
}

// Leaves the cursor in the branch that stays.
nir_if* nir_loop_pieces::add_test(const section& part, nir_loop* remainder) {
  nir_if* test = nir_push_if(b_, copies_.remap(part.exit->exit_if->condition.ssa));
  b_.cursor = nir_after_cf_list(nir_if_branch(*test, !part.exit->continue_from_then));
  paste(part.leaving);
  if (remainder) b_.jump(nir_jump_break, remainder);
  b_.cursor = nir_after_cf_list(nir_if_branch(*test, part.exit->continue_from_then));
  return test;
}

void nir_loop_pieces::add_iteration(function_ref<outcome(const nir_loop_exit&)> decide) {
  for (const section& part : sections_) {
    paste(part.before);
    const outcome result = decide(*part.exit);
    if (result == outcome::leaves) return paste(part.leaving);
    if (result == outcome::tested) add_test(part, nullptr);
    paste(part.staying);
  }
  paste(tail_);
}

nir_loop* nir_loop_pieces::add_remainder() {
  nir_loop* remainder = nir_push_loop(b_);
  for (const section& part : sections_) {
    paste(part.before);
    b_.cursor = nir_after_cf_node(add_test(part, remainder));
    paste(part.staying);
  }
  paste(tail_);
  nir_pop_loop(b_, remainder);
  return remainder;
}

}  // namespace brelind
