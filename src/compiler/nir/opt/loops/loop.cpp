#include "compiler/nir/opt/loops/loop.h"

#include <optional>

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/block_registers.h"
#include "compiler/nir/lower/control/loop_closed_ssa.h"
#include "compiler/nir/lower/control/registers_to_ssa.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

// Moves what lies between the if and the end of `list`, less a final jump, into one of its branches.
bool sink_rest_into(nir_function_impl& impl, nir_cf_node_list& list, nir_if& branch, bool then_side) {
  const nir_block* after = branch.block_after();
  if (!after->next() && after->instrs.first() == after->jump()) return false;
  nir_block_resolve_phis(branch.block_after(), impl);
  nir_block_ssa_rewrite_helper(nir_last_block(list)->successors[0], &impl);
  nir_cf_list rest = nir_cf_cut(nir_after_cf_node(&branch), nir_after_block_before_jump(nir_last_block(list)), impl);
  nir_cf_paste(rest, nir_after_cf_list(nir_if_branch(branch, then_side)), impl);
  return true;
}

// `implied` is the jump that reaching the end of the list amounts to. Jumps of that kind within the list are made
// to end it, by moving the code after them into the other branch, and then removed. The same holds for both branches
// of an if that ends the list; those are taken from a stack of their own, since their nesting has no bound.
bool remove_trailing_jumps(nir_function_impl& impl, nir_cf_node_list& outer, std::optional<nir_jump_type> implied) {
  struct pending_list {
    nir_cf_node_list* list;
    std::optional<nir_jump_type> implied;
  };
  bool progress = false;
  for (std::vector<pending_list> pending = {{&outer, implied}}; !pending.empty();) {
    auto [list, implied] = pending.back();
    pending.pop_back();
    if (nir_last_block(*list)->predecessors.empty()) continue;
    if (nir_jump_instr* jump = nir_last_block(*list)->jump()) {
      if (jump->type == implied) {
        // The stores for the phis rise above the empty blocks that this path is about to join.
        nir_block_ssa_rewrite_helper(jump->block->successors[0], &impl);
        nir_jump_remove(jump, &impl);
        progress = true;
        continue;
      }
      if (implied || (jump->type != nir_jump_break && jump->type != nir_jump_continue)) continue;
      implied = jump->type;
    }
    if (!implied) continue;

    for (std::vector<nir_cf_node*> nodes = nir_cf_list_ifs_and_loops(*list); !nodes.empty(); nodes.pop_back()) {
      nir_if* branch = nodes.back()->as<nir_if>();
      if (!branch) continue;
      const bool into_then = branch->last_else_block()->ends_in(*implied);
      if ((into_then || branch->last_then_block()->ends_in(*implied)) &&
          !nir_last_block(nir_if_branch(*branch, into_then))->jump())
        progress |= sink_rest_into(impl, *list, *branch, into_then);
    }

    const nir_block* last = nir_last_block(*list);
    if (nir_if* branch = last->prev() ? last->prev()->as<nir_if>() : nullptr;
        branch && last->instrs.first() == last->jump()) {
      pending.push_back({&branch->else_list, implied});
      pending.push_back({&branch->then_list, implied});
    }
  }
  return progress;
}

// When both branches end in the same jump, one jump after the if does.
bool merge_branch_jumps(nir_function_impl& impl, nir_if& branch) {
  nir_block *then_end = branch.last_then_block(), *else_end = branch.last_else_block(), *after = branch.block_after();
  nir_jump_instr* jump = then_end->jump();
  if (!jump || (jump->type != nir_jump_break && jump->type != nir_jump_continue) || !else_end->ends_in(jump->type) ||
      !nir_cf_node_ends_list(branch))
    return false;

  struct joined_value {
    nir_phi_instr* phi;
    nir_phi_input from_then, from_else;
  };
  std::vector<joined_value> values;
  for (nir_phi_instr& phi : then_end->successors[0]->phis())
    values.push_back({&phi, {then_end, phi.src_from(then_end)->src.ssa}, {else_end, phi.src_from(else_end)->src.ssa}});
  nir_loop* left = nir_jump_loop(*jump);
  nir_jump_remove(else_end->jump(), &impl);
  nir_jump_remove(jump, &impl);
  nir_instr_insert(nir_after_block(after), jump, &impl, left);
  for (const joined_value& value : values)
    nir_phi_instr_add_src(value.phi, after, nir_insert_phi(after, {value.from_then, value.from_else}, &impl));
  return true;
}

// if (c) break; else X  becomes  if (c) break; X
bool move_branch_after_break_if(nir_function_impl& impl, nir_if& branch) {
  for (bool side : {false, true}) {
    nir_cf_node_list& staying = nir_if_branch(branch, side);
    if (!nir_last_block(nir_if_branch(branch, !side))->ends_in(nir_jump_break) || nir_cf_list_is_empty_block(staying))
      continue;
    if (nir_last_block(staying)->jump() && !nir_cf_node_ends_list(branch)) return false;
    nir_block_resolve_phis(branch.block_after(), impl);
    nir_cf_list moved = nir_cf_cut(staying, impl);
    nir_cf_paste(moved, nir_after_cf_node(&branch), impl);
    return true;
  }
  return false;
}

// The side that breaks, for an if that holds nothing else.
std::optional<bool> break_only_side(nir_if* branch) {
  if (!branch) return std::nullopt;
  for (bool side : {true, false}) {
    const nir_cf_node_list& list = nir_if_branch(*branch, side);
    if (list.is_singular() && nir_first_block(list)->instrs.is_singular() &&
        nir_first_block(list)->ends_in(nir_jump_break) && nir_cf_list_is_empty_block(nir_if_branch(*branch, !side)))
      return side;
  }
  return std::nullopt;
}

// Routes the uses of a branch's values outside it through phis, which are undefined from the other branch.
void export_values(nir_function_impl& impl, nir_block* block, nir_block* other, nir_block* join) {
  std::vector<nir_instr*> instrs;
  for (nir_instr& instr : block->instrs.reversed()) instrs.push_back(&instr);
  for (nir_instr* instr : instrs) {
    if (!instr->is_inserted()) continue;
    if (auto* deref = instr->as<nir_deref_instr>()) {
      nir_deref_rematerialize_uses(deref, &impl);
      continue;
    }
    nir_def* value = nir_instr_def(instr);
    std::vector<nir_src*> outside;
    for (nir_src& use : value->uses)
      if (nir_src_use_block(&use) != block) outside.push_back(&use);
    if (outside.empty()) continue;
    nir_def* undef = nir_builder(&impl, nir_after_block(other)).undef(value->num_components, value->bit_size);
    nir_def* phi = nir_insert_phi(join, {{block, value}, {other, undef}}, &impl);
    for (nir_src* use : outside) nir_src_rewrite(use, phi);
  }
}

// if (a) break; X; if (b) break;  becomes  if (!a) X; if (b || a) break;
bool merge_break_ifs(nir_function_impl& impl, nir_if& first) {
  nir_block* between = first.block_after();
  nir_if* second = nir_block_following_if(between);
  const std::optional<bool> side = break_only_side(&first);
  auto only_computes = [](nir_instr& instr) {
    return instr.is<nir_alu_instr>() || instr.is<nir_deref_instr>() || instr.is<nir_load_const_instr>() ||
           instr.as(nir_intrinsic_load_deref);
  };
  if (!side || break_only_side(second) != side) return false;
  nir_block* leaving = nir_first_block(nir_if_branch(first, *side));
  nir_block* staying = nir_first_block(nir_if_branch(first, !*side));
  // The block after the loop is where the break goes.
  if (!leaving->successors[0]->phis().empty() || !second->block_after()->phis().empty() ||
      !std::ranges::all_of(between->instrs, only_computes))
    return false;

  for (nir_instr& instr : removable(between->instrs)) nir_instr_move(nir_after_block(staying), &instr, &impl);
  nir_jump_remove(leaving->jump(), &impl);
  export_values(impl, staying, leaving, between);
  nir_builder b(&impl, nir_before_cf_node(second));
  nir_src_rewrite(&second->condition,
                  b.alu(*side ? nir_op_ior : nir_op_iand, {second->condition.ssa, first.condition.ssa}));
  return true;
}

// `budget` bounds the walk, since expressions are graphs.
bool is_constant_on_entry(const nir_loop& loop, const nir_def* value, unsigned& budget) {
  if (budget == 0) return false;
  budget--;
  if (const auto* phi = value->as<nir_phi_instr>())
    return phi->block == loop.header() &&
           is_constant_on_entry(loop, phi->src_from(loop.block_before())->src.ssa, budget);
  const auto* alu = value->as<nir_alu_instr>();
  if (!alu) return value->is_const();
  return std::ranges::all_of(alu->src, [&](const nir_src& src) { return is_constant_on_entry(loop, src.ssa, budget); });
}

// Whether real work, and no further exit, follows the if. Otherwise peeling would go round and round the loop,
// an iteration at a time.
bool only_work_follows(const nir_if& exit) {
  bool works = false;
  for (const nir_cf_node* node = exit.next(); node; node = node->next()) {
    if (const auto* block = node->as<nir_block>()) {
      works |= std::ranges::any_of(block->instrs, [](const nir_instr& instr) {
        const auto* alu = instr.as<nir_alu_instr>();
        return alu ? !nir_op_is_vec_or_mov(alu->op) : !instr.is<nir_phi_instr>() && !instr.is<nir_load_const_instr>();
      });
    } else if (node->as<nir_if>() && nir_cf_node_has_jump(*node)) {
      return false;
    }
  }
  return works;
}

// loop { H; if (c) { X; break; } B }  becomes  H; if (c) X else loop { B; H; if (c) { X; break; } }
bool peel_initial_break(nir_function_impl& impl, nir_loop& loop) {
  constexpr unsigned max_condition_size = 64;
  unsigned budget = max_condition_size;
  nir_if* exit = nir_block_following_if(loop.header());
  if (!exit || nir_loop_only_back_edge(loop) != loop.last_body_block() || loop.last_body_block()->jump() ||
      loop.header()->jump() || !exit->last_then_block()->ends_in(nir_jump_break) ||
      !nir_cf_list_is_empty_block(exit->else_list) || nir_cf_node_has_jump(*exit, exit->last_then_block()->jump()) ||
      !is_constant_on_entry(loop, exit->condition.ssa, budget) || !only_work_follows(*exit))
    return false;

  nir_block_resolve_phis(exit->block_after(), impl);
  nir_convert_loop_to_loop_closed_ssa(&loop, &impl);
  nir_rematerialize_derefs_in_use_blocks(&impl);
  nir_block_ssa_rewrite_helper(loop.header(), &impl);
  nir_block_ssa_rewrite_helper(loop.block_after(), &impl);
  nir_block_values_to_registers(loop.header(), &impl);

  nir_cf_list head = nir_cf_cut(nir_before_cf_list(loop.body), nir_after_cf_node(exit), impl);
  nir_cf_paste_copy(head, nir_after_cf_list(loop.body), impl);
  nir_cf_paste(head, nir_before_cf_node(&loop), impl);
  nir_jump_remove(exit->last_then_block()->jump(), &impl);
  nir_cf_list rotated = nir_cf_cut(nir_before_cf_node(&loop), nir_after_cf_node(&loop), impl);
  nir_cf_paste(rotated, nir_after_cf_list(exit->else_list), impl);
  return true;
}

struct list_walk {
  nir_cf_node_list* list;
  std::vector<nir_cf_node*> nodes;
  size_t next = 0;
  int lists_done = 0;  // of the node at `next`
};

// Moving an if's other branch after it once, before entering it, takes a nest of such ifs (a long switch) apart from
// the outside in. From the inside out, each move would carry all the cases within, one node at a time. The ifs and
// loops moved join the walk of the list, after the branch.
bool hoist_branch_after_break_if(nir_function_impl& impl, list_walk& walk) {
  nir_if& branch = walk.nodes[walk.next]->to<nir_if>();
  const nir_cf_node* following = branch.block_after()->next();
  if (!move_branch_after_break_if(impl, branch)) return false;
  std::vector<nir_cf_node*> moved;
  for (nir_cf_node* node = branch.next(); node != following; node = node->next())
    if (node->kind != nir_cf_node_block) moved.push_back(node);
  walk.nodes.insert(walk.nodes.begin() + ptrdiff_t(walk.next) + 1, moved.begin(), moved.end());
  return true;
}

// Each if and loop is simplified after what it holds, and each list once its ifs and loops are. The walk keeps its
// own stack, since a shader's author chooses how deep they nest; a list's ifs and loops are taken as it is entered.
bool simplify_list(nir_function_impl& impl, nir_cf_node_list& outer) {
  auto walk_of = [](nir_cf_node_list& list) { return list_walk{&list, nir_cf_list_ifs_and_loops(list)}; };
  bool progress = false;
  std::vector<list_walk> walks;
  walks.push_back(walk_of(outer));
  while (!walks.empty()) {
    list_walk& walk = walks.back();
    if (walk.next == walk.nodes.size()) {
      progress |= remove_trailing_jumps(impl, *walk.list, std::nullopt);
      walks.pop_back();
      continue;
    }
    nir_cf_node* node = walk.nodes[walk.next];
    const int lists_done = walk.lists_done++;
    if (auto* branch = node->as<nir_if>()) {
      if (lists_done == 0) progress |= hoist_branch_after_break_if(impl, walk);
      if (lists_done < 2) {
        walks.push_back(walk_of(lists_done == 0 ? branch->then_list : branch->else_list));
        continue;
      }
      progress |= merge_branch_jumps(impl, *branch);
      progress |= move_branch_after_break_if(impl, *branch);
      progress |= merge_break_ifs(impl, *branch);
    } else if (auto& loop = node->to<nir_loop>(); !loop.has_continue_construct()) {
      if (lists_done == 0) {
        walks.push_back(walk_of(loop.body));
        continue;
      }
      progress |= remove_trailing_jumps(impl, loop.body, nir_jump_continue);
      progress |= peel_initial_break(impl, loop);
    }
    walk.next++;
    walk.lists_done = 0;
  }
  return progress;
}

}  // namespace

bool nir_opt_loop(nir_shader* shader) {
  return nir_run_on_impls(shader, {}, [](nir_function_impl& impl) {
    if (!nir_progress(simplify_list(impl, impl.body), &impl, nir_metadata_none)) return false;
    nir_lower_reg_intrinsics_to_ssa_impl(&impl);
    return true;
  });
}

}  // namespace brelind
