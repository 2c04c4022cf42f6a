/*
 * Simplifies ifs and loops in three stages: value propagation, local rewrites of each if and loop,
 * and loop peeling. The local rewrites merge neighbouring ifs on one condition, turn round an if
 * with an empty then branch, and replace phis and selects that merely repeat a condition. Peeling
 * moves the branch that only the first iteration takes in front of the loop; values pass through
 * registers while blocks change place, and the entry point turns these back into SSA values. Both
 * loop rewrites know the first iteration by a header phi with opposite Boolean constants on entry
 * and back edge.
 */
#include "compiler/nir/opt/control_flow/if.h"

#include <optional>
#include <vector>

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/block_registers.h"
#include "compiler/nir/lower/control/registers_to_ssa.h"
#include "compiler/nir/opt/control_flow/if_values.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

// The branch of the if that holds the block, if any does.
std::optional<bool> side_holding(const nir_if& branch, const nir_cf_node* node) {
  while (node && node->parent != &branch) node = node->parent;
  if (!node) return std::nullopt;
  while (node->prev()) node = node->prev();
  return node == branch.then_list.first();
}

// Moves the branches of the next if, which has the same condition, to the ends of this one's.
bool merge_with_next_if(nir_function_impl& impl, nir_if& first) {
  // `if (c) A else B; if (c) C else D` becomes `if (c) { A; C } else { B; D }`. Only phis may
  // stand between the two, as other instructions would have to run after A or B and before C or D.
  // Neither branch of the first may end in a jump, which would leave the appended part
  // unreachable.
  nir_block* middle = first.block_after();
  nir_if* second = nir_block_following_if(middle);
  if (!second || second->condition.ssa != first.condition.ssa || first.last_then_block()->jump() ||
      first.last_else_block()->jump() || (!middle->instrs.empty() && !middle->instrs.last()->is<nir_phi_instr>()) ||
      nir_cf_node_has_jump(*second))
    return false;

  // Inside the second if the side taken is known, and the phi will come after the use once the
  // code has moved: with phi(then: x, else: y), a use in C reads x.
  for (nir_phi_instr& phi : middle->phis())
    for (nir_src& use : removable(phi.def.uses))
      if (const std::optional<bool> side = side_holding(*second, nir_src_use_block(&use)))
        nir_src_rewrite(&use, phi.src_from(nir_last_block(nir_if_branch(first, *side)))->src.ssa);

  for (bool side : {true, false}) {
    nir_cf_node_list &from = nir_if_branch(*second, side), &to = nir_if_branch(first, side);
    nir_cf_list moved = nir_cf_cut(from, impl);
    nir_cf_paste(moved, nir_after_cf_list(to), impl);
    // Phis behind the second if name the ends of its branches as predecessors and must name the
    // merged ends before they move up to `middle`.
    nir_phi_srcs_rename_pred(second->block_after(), nir_last_block(from), nir_last_block(to));
  }
  while (nir_phi_instr* phi = second->block_after()->phis().first) nir_instr_move(nir_after_block(middle), phi, &impl);
  nir_cf_node_remove(second, &impl);
  return true;
}

bool invert_empty_then(nir_function_impl& impl, nir_if& branch) {
  if (!nir_cf_list_is_empty_block(branch.then_list) || nir_cf_list_is_empty_block(branch.else_list) ||
      branch.block_before()->jump())
    return false;
  nir_builder b(&impl, nir_before_cf_node(&branch));
  nir_src_rewrite(&branch.condition, b.inot(branch.condition.ssa));
  std::swap(branch.then_list, branch.else_list);
  std::swap(branch.block_before()->successors[0], branch.block_before()->successors[1]);
  return true;
}

std::optional<bool> constant_from(const nir_phi_instr& phi, const nir_block* pred) {
  const nir_phi_src* source = phi.src_from(pred);
  if (!source || phi.def.num_components != 1) return std::nullopt;
  const nir_scalar value = nir_scalar_skip_movs_and_vecs({source->src.ssa, 0});
  // False is 0 and true is -1, all bits set; a 32-bit 1 counts as neither.
  if (!value.is_const() || (value.const_int() != 0 && value.const_int() != -1)) return std::nullopt;
  return value.const_int() != 0;
}

// What a Boolean phi is when control comes from `pred`, provided that it is the opposite from `other`.
std::optional<bool> tells_apart(const nir_phi_instr& phi, const nir_block* pred, const nir_block* other) {
  // phi(pred: true, other: false) gives true; equal constants, or a source that is no constant,
  // give nothing.
  const std::optional<bool> value = constant_from(phi, pred);
  return value && constant_from(phi, other) == !*value ? value : std::nullopt;
}

bool fold_bool_phis(nir_function_impl& impl, nir_if& branch) {
  nir_def* condition = branch.condition.ssa;
  bool progress = false;
  for (nir_phi_instr& phi : branch.block_after()->phis()) {
    const std::optional<bool> same = tells_apart(phi, branch.last_then_block(), branch.last_else_block());
    // A phi whose uses were already rewritten is skipped, or each run would report progress again.
    if (!same || phi.def.bit_size != condition->bit_size || phi.def.is_unused()) continue;
    nir_builder b(&impl, nir_after_block_before_jump(branch.block_before()));
    nir_def_rewrite_uses(&phi.def, *same ? condition : b.inot(condition));
    progress = true;
  }
  return progress;
}

// A selection between header phis by "is this the first iteration" is itself a phi.
bool simplify_header_selects(nir_function_impl& impl, nir_loop& loop) {
  nir_block *entry = loop.block_before(), *back_edge = nir_loop_only_back_edge(loop);
  if (!back_edge) return false;
  bool progress = false;
  for (nir_alu_instr& select : loop.header()->each<nir_alu_instr>()) {
    if (select.op != nir_op_bcsel || !nir_is_header_select(&select, false)) continue;
    auto phi = [&](unsigned source) { return select.src[source].ssa->as<nir_phi_instr>(); };
    const std::optional<bool> on_entry = tells_apart(*phi(0), entry, back_edge);
    if (!on_entry) continue;
    // With first = phi(entry: true, back: false), `bcsel(first, phi(a, b), phi(c, d))` is a on
    // entry and d later, hence phi(a, d).
    auto input = [&](nir_block* pred, bool condition) {
      return nir_phi_input{pred, phi(condition ? 1 : 2)->src_from(pred)->src.ssa};
    };
    nir_def_replace(&select.def,
                    nir_insert_phi(loop.header(), {input(entry, *on_entry), input(back_edge, !*on_entry)}, &impl));
    progress = true;
  }
  return progress;
}

bool restructure_node(nir_function_impl& impl, nir_cf_node& node, nir_opt_if_options options) {
  if (auto* branch = node.as<nir_if>()) {
    // Merging goes first because inverting gives this if a new condition value, which would no
    // longer match that of the next if.
    bool progress = merge_with_next_if(impl, *branch);
    progress |= invert_empty_then(impl, *branch);
    if (options & nir_opt_if_fold_bool_phis) progress |= fold_bool_phis(impl, *branch);
    return progress;
  }
  auto* loop = node.as<nir_loop>();
  return loop && simplify_header_selects(impl, *loop);
}

// Each if and loop after what it holds, in order. Without recursion: an author's nesting, or a long switch's, may be
// deeper than the stack.
bool restructure(nir_function_impl& impl, nir_opt_if_options options) {
  struct open_construct {
    nir_cf_node* node;
    bool in_else;  // of an if, once its then list is done
  };
  std::vector<open_construct> open;
  bool progress = false;
  for (nir_cf_node* node = impl.body.first();;) {
    for (; node && !node->as<nir_if>() && !node->as<nir_loop>(); node = node->next()) continue;
    if (node) {
      open.push_back({node, false});
      auto* branch = node->as<nir_if>();
      node = (branch ? branch->then_list : node->to<nir_loop>().body).first();
      continue;
    }
    if (open.empty()) return progress;
    open_construct& innermost = open.back();
    if (auto* branch = innermost.node->as<nir_if>(); branch && !innermost.in_else) {
      innermost.in_else = true;
      node = branch->else_list.first();
      continue;
    }
    // Copied out because popping ends the life of `innermost`.
    nir_cf_node* done = innermost.node;
    open.pop_back();
    progress |= restructure_node(impl, *done, options);
    // Read after the rewrite, which may have removed the node that followed.
    node = done->next();
  }
}

// loop { H; if (first iteration) A else B; C }  becomes  H; A; loop { C; H; B }
bool peel_initial_if(nir_function_impl& impl, nir_loop& loop) {
  nir_if* branch = nir_block_following_if(loop.header());
  const nir_block* back_edge = nir_loop_only_back_edge(loop);
  const auto* phi = branch ? branch->condition.ssa->as<nir_phi_instr>() : nullptr;
  if (!back_edge || !phi || phi->block != loop.header() || loop.header()->jump() ||
      nir_cf_node_contains(*branch, back_edge))
    return false;
  const std::optional<bool> entry_side = tells_apart(*phi, loop.block_before(), back_edge);
  if (!entry_side) return false;
  nir_cf_node_list &entry_list = nir_if_branch(*branch, *entry_side),
                   &repeat_list = nir_if_branch(*branch, !*entry_side);
  // These nodes move in front of the loop, where a break or continue would no longer find it.
  if (std::ranges::any_of(entry_list, [](const nir_cf_node& node) { return nir_cf_node_has_jump(node); })) return false;

  nir_rematerialize_derefs_in_use_blocks(&impl);
  nir_block_ssa_rewrite_helper(loop.header(), &impl);
  nir_block_ssa_rewrite_helper(branch->block_after(), &impl);
  // The header's values are about to be defined in two places, in the copy before the loop and at
  // the end of the body, so a use after them has no single definition; registers carry the values
  // across.
  nir_block_values_to_registers(loop.header(), &impl);
  for (nir_block& block : branch->blocks()) nir_block_values_to_registers(&block, &impl);

  const bool repeat_jumps = nir_last_block(repeat_list)->jump();
  nir_cf_list header = nir_cf_cut(nir_before_cf_list(loop.body), nir_before_cf_node(branch), impl);
  nir_cf_list entry = nir_cf_cut(entry_list, impl);
  nir_cf_paste(entry, nir_cf_paste_copy(header, nir_before_cf_node(&loop), impl), impl);

  // From the second iteration on, the header runs at the end of the body before it, so it goes to
  // the back edge, after C, with the repeat branch behind it.
  nir_cursor end = nir_cf_paste(header, nir_after_block_before_jump(nir_loop_only_back_edge(loop)), impl);
  // A repeat branch that ends in its own jump replaces the one at the back edge, as a block ends
  // in at most one jump.
  if (nir_jump_instr* jump = end.current_block()->jump(); jump && repeat_jumps) nir_jump_remove(jump, &impl);
  nir_cf_list repeat = nir_cf_cut(repeat_list, impl);
  nir_cf_paste(repeat, end, impl);
  nir_cf_node_remove(branch, &impl);
  return true;
}

bool peel_loops(nir_function_impl& impl) {
  bool progress = false;
  for (nir_cf_node* node : nir_cf_list_nested_ifs_and_loops(impl.body))
    if (auto* loop = node->as<nir_loop>()) progress |= peel_initial_if(impl, *loop);
  return progress;
}

}  // namespace

bool nir_opt_if(nir_shader* shader, nir_opt_if_options options) {
  const nir_pass_metadata metadata = {.needs = nir_metadata_control_flow, .keeps = nir_metadata_control_flow};
  return nir_run_on_impls(shader, metadata, [&](nir_function_impl& impl) {
    // Propagation runs first, while the required metadata still holds; the later stages keep none
    // once they change something. Each result has its own variable so that progress in one stage
    // does not skip the next.
    const bool propagated = nir_opt_if_propagate_values(impl, options);
    const bool restructured = nir_progress(restructure(impl, options), &impl, nir_metadata_none);
    const bool peeled = nir_progress(peel_loops(impl), &impl, nir_metadata_none);
    if (peeled) nir_lower_reg_intrinsics_to_ssa_impl(&impl);
    return propagated || restructured || peeled;
  });
}

}  // namespace brelind
