#include "compiler/nir/opt/control_flow/dead_cf.h"

#include <limits>
#include <unordered_map>

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/repair_ssa.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

// A read of memory that other invocations write may be what a loop waits for.
bool must_execute(const nir_intrinsic_instr& instr) {
  constexpr nir_variable_mode shared_modes =
      nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global | nir_var_shader_out;
  switch (instr.intrinsic) {
    case nir_intrinsic_load_output:
    case nir_intrinsic_load_per_vertex_output:
    case nir_intrinsic_load_per_view_output:
    case nir_intrinsic_load_shared:
    case nir_intrinsic_load_shared2_amd: return true;
    case nir_intrinsic_load_deref:
      if (!instr.deref()->mode_may_be(shared_modes)) return false;
      [[fallthrough]];
    case nir_intrinsic_load_global:
    case nir_intrinsic_load_ssbo: return !(instr.access() & ACCESS_CAN_REORDER);
    default: return !instr.info().can_eliminate;
  }
}

// For each if and loop of a function, whether anything inside it is seen outside it: an instruction whose value is
// used outside, a return, halt, call, parallel copy or an intrinsic that must run, and for an if a break or continue
// that no loop inside it catches. A question about a node answers for everything below it in one walk of its
// blocks, so that a deep nest costs its size and not size times depth. Removing a dead node leaves the answers for
// the rest true: the values it used were defined before it, where the walk has been. Only moving a branch into the
// place of its if loses uses of values that the walk has still to ask about, and that drops the answers they touch.
class observability {
 public:
  bool is_dead(const nir_cf_node& node) {
    if (!node.block_after()->phis().empty()) return false;
    auto known = seen_outside_.find(&node);
    if (known == seen_outside_.end()) {
      answer_below(node);
      known = seen_outside_.find(&node);
    }
    return !known->second;
  }

  // Before `branch` gives way to the branch whose last block is `last`: its phis take their values from `last`, so a
  // value that only such an unused phi read is no longer used outside the nodes around its definition.
  void before_replacing(const nir_if& branch, const nir_block& last, const nir_block& other_last) {
    if (last.jump() && other_last.jump()) {
      // Nothing reaches what follows the if, which goes with it and may have read anything the branch defined.
      seen_outside_.clear();
      return;
    }
    for (const nir_phi_instr& phi : branch.block_after()->phis()) {
      const nir_phi_src* source = phi.src_from(&last);
      if (!source || !phi.def.uses.empty()) continue;
      for (const nir_cf_node* above = source->src.ssa->parent_instr->block->parent; above && above != &branch;
           above = above->parent)
        seen_outside_.erase(above);
    }
  }

  uint64_t instructions_visited() const { return instructions_visited_; }

 private:
  // What the instructions of a node and the nodes below it show outside: the first and last block, in the order
  // of the walk, that uses one of their values, and whether a break or continue reaches the node's end.
  struct reach {
    int first_use = std::numeric_limits<int>::max();
    int last_use = -1;
    bool jumps_out = false;

    void add(const reach& inner) {
      first_use = std::min(first_use, inner.first_use);
      last_use = std::max(last_use, inner.last_use);
      jumps_out |= inner.jumps_out;
    }
  };
  static constexpr int outside = -1;  // a use, or an effect, beyond the node asked about

  static bool seen_before_or_after(const reach& r, int first, int last) {
    return r.first_use < first || r.last_use > last;
  }

  void add_instruction(nir_instr& instr, const std::unordered_map<const nir_block*, int>& position, reach& into) {
    ++instructions_visited_;
    if (const auto* jump = instr.as<nir_jump_instr>()) {
      if (jump->type == nir_jump_return || jump->type == nir_jump_halt)
        into.first_use = outside;
      else
        into.jumps_out = true;
      return;
    }
    const auto* intrinsic = instr.as<nir_intrinsic_instr>();
    if (instr.is<nir_call_instr>() || instr.is<nir_parallel_copy_instr>() || (intrinsic && must_execute(*intrinsic))) {
      into.first_use = outside;
      return;
    }
    const nir_def* def = nir_instr_def(&instr);
    if (!def) return;
    for (const nir_src& use : def->uses) {
      const nir_block* block = use.is_if() ? use.parent_if()->block_before() : use.parent_instr()->block;
      const auto at = position.find(block);
      if (at == position.end()) {
        into.first_use = outside;
        return;
      }
      into.first_use = std::min(into.first_use, at->second);
      into.last_use = std::max(into.last_use, at->second);
    }
  }

  // Answers for `top` and every if and loop inside it. Blocks come in order, so a node is complete when the walk
  // reaches the block after it, and what it shows outside passes to its parent, except a break or continue that
  // the node, a loop, catches.
  void answer_below(const nir_cf_node& top) {
    std::unordered_map<const nir_block*, int> position;
    std::unordered_map<const nir_cf_node*, reach> pending;
    int count = 0;
    for (nir_block& block : top.blocks()) position.emplace(&block, count++);
    auto finish = [&](const nir_cf_node& node, int first, int last) {
      const reach r = pending[&node];
      const bool loop = node.kind == nir_cf_node_loop;
      seen_outside_[&node] = seen_before_or_after(r, first, last) || (!loop && r.jumps_out);
      return reach{r.first_use, r.last_use, !loop && r.jumps_out};
    };
    for (nir_block& block : top.blocks()) {
      if (const nir_cf_node* done = block.prev()) {
        const int after = position.at(&block);
        pending[block.parent].add(finish(*done, position.at(done->block_before()) + 1, after - 1));
      }
      reach& into = pending[block.parent];
      for (nir_instr& instr : block.instrs) add_instruction(instr, position, into);
    }
    finish(top, 0, count - 1);
  }

  std::unordered_map<const nir_cf_node*, bool> seen_outside_;
  uint64_t instructions_visited_ = 0;
};

void delete_rest(nir_function_impl& impl, nir_cf_node_list& list, nir_cursor from) {
  nir_cf_list rest = nir_cf_cut(from, nir_after_cf_list(list), impl);
  nir_cf_list_delete(&rest);
}

// For an if or a loop that control never leaves at its end.
bool delete_after(nir_function_impl& impl, nir_cf_node_list& list, nir_cf_node& node) {
  if (nir_cf_node_ends_list(node)) return false;
  nir_block_resolve_phis(node.block_after(), impl);
  delete_rest(impl, list, nir_after_cf_node(&node));
  return true;
}

void replace_by_branch(nir_function_impl& impl, nir_cf_node_list& list, nir_if& branch, bool then_side,
                       observability& seen) {
  const nir_block* last = nir_last_block(nir_if_branch(branch, then_side));
  seen.before_replacing(branch, *last, *nir_last_block(nir_if_branch(branch, !then_side)));
  nir_block_resolve_phis(branch.block_after(), impl, last);
  if (last->jump()) delete_after(impl, list, branch);
  nir_cf_list taken = nir_cf_cut(nir_if_branch(branch, then_side), impl);
  nir_cf_paste(taken, nir_after_cf_node(&branch), impl);
  nir_cf_node_remove(&branch, &impl);
}

// Removes the if or loop that follows the block, if it can.
bool remove_next_node(nir_function_impl& impl, nir_cf_node_list& list, nir_block& block, observability& seen) {
  nir_cf_node* next = block.next();
  if (!next) return false;
  nir_if* branch = next->as<nir_if>();
  const nir_def* condition = branch ? branch->condition.ssa : nullptr;
  if (block.jump())
    delete_rest(impl, list, nir_after_block(&block));
  else if (condition && (condition->is_const() || condition->is_undef()))
    replace_by_branch(impl, list, *branch, condition->is_const() && condition->const_uint(), seen);
  else if (seen.is_dead(*next))
    nir_cf_node_remove(next, &impl);
  else
    return false;
  return true;
}

// Walks the lists of a function, each from its start, removing what follows a jump and ifs and loops that do nothing.
// It keeps its own stack, since a shader's author chooses how deep ifs and loops nest.
class dead_cf_walk {
 public:
  dead_cf_walk(nir_function_impl& impl, uint64_t& instructions_visited)
      : impl_(impl), instructions_visited_(instructions_visited) {}

  // Returns whether something was removed.
  bool run() {
    walks_.push_back({&impl_.body});
    while (!walks_.empty()) step(walks_.back());
    instructions_visited_ += seen_.instructions_visited();
    return progress_;
  }

 private:
  enum class waiting_for : uint8_t { nothing, then_list, else_list, loop_body };

  struct list_walk {
    nir_cf_node_list* list;
    nir_cf_node* previous = nullptr;  // the if or loop last entered, or passed
    waiting_for inner = waiting_for::nothing;
    bool then_jumps = false;
  };

  void note_change(bool changed) { progress_ |= changed; }

  // The list is done: `jumps` is whether every path through it ends in a jump.
  void finish(bool jumps) {
    walks_.pop_back();
    inner_jumps_ = jumps;
  }

  void step(list_walk& walk) {
    nir_cf_node_list& list = *walk.list;
    switch (std::exchange(walk.inner, waiting_for::nothing)) {
      case waiting_for::then_list:
        walk.then_jumps = inner_jumps_;
        walk.inner = waiting_for::else_list;
        walks_.push_back({&walk.previous->to<nir_if>().else_list});
        return;
      case waiting_for::else_list:
        if (!walk.then_jumps || !inner_jumps_) break;
        note_change(delete_after(impl_, list, *walk.previous));
        return finish(true);
      case waiting_for::loop_body:
        if (walk.previous->block_after()->predecessors.empty()) note_change(delete_after(impl_, list, *walk.previous));
        break;
      case waiting_for::nothing: break;
    }
    nir_block& block = walk.previous ? *walk.previous->block_after() : *nir_first_block(list);
    if (remove_next_node(impl_, list, block, seen_)) {
      note_change(true);
    } else if (!(walk.previous = block.next())) {
      finish(block.jump());
    } else if (auto* branch = walk.previous->as<nir_if>()) {
      walk.inner = waiting_for::then_list;
      walks_.push_back({&branch->then_list});
    } else {
      walk.inner = waiting_for::loop_body;
      walks_.push_back({&walk.previous->to<nir_loop>().body});
    }
  }

  nir_function_impl& impl_;
  uint64_t& instructions_visited_;
  std::vector<list_walk> walks_;
  observability seen_;
  bool inner_jumps_ = false;  // what the list last finished returned
  bool progress_ = false;
};

bool remove_dead_control_flow(nir_function_impl& impl, uint64_t& instructions_visited) {
  if (!nir_progress(dead_cf_walk(impl, instructions_visited).run(), &impl, nir_metadata_none)) return false;
  nir_rematerialize_derefs_in_use_blocks(&impl);
  nir_impl_repair_ssa(&impl);
  return true;
}

}  // namespace

bool nir_opt_dead_cf_counting(nir_shader* shader, uint64_t& instructions_visited) {
  return nir_run_on_impls(
      shader, {}, [&](nir_function_impl& impl) { return remove_dead_control_flow(impl, instructions_visited); });
}

bool nir_opt_dead_cf(nir_shader* shader) {
  uint64_t instructions_visited = 0;
  return nir_opt_dead_cf_counting(shader, instructions_visited);
}

}  // namespace brelind
