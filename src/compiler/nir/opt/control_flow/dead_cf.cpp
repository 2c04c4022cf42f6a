#include "compiler/nir/opt/control_flow/dead_cf.h"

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
    case nir_intrinsic_load_shared: return true;
    case nir_intrinsic_load_deref:
      if (!instr.deref()->mode_may_be(shared_modes)) return false;
      [[fallthrough]];
    case nir_intrinsic_load_global:
    case nir_intrinsic_load_ssbo: return !(instr.access() & ACCESS_CAN_REORDER);
    default: return !instr.info().can_eliminate;
  }
}

// Whether a break or continue inside `node` leaves it: never from a loop, and from an if only when no loop inside the
// if is nearer to it. The walk stops at `node`, so it costs the nesting between the two, not the depth of the function.
bool jumps_out_of(const nir_jump_instr& jump, const nir_cf_node& node) {
  if (node.kind == nir_cf_node_loop) return false;
  for (const nir_cf_node* above = jump.block; above != &node; above = above->parent)
    if (above->kind == nir_cf_node_loop) return false;
  return true;
}

// The blocks of a function numbered in source order, so that whether a block lies inside an if or a loop is a
// comparison with the blocks around it. Removing or moving code keeps the order of the blocks that stay, but may make
// new ones, so the walk marks the numbers stale at each change and they are given again only when next asked for.
class block_order {
 public:
  explicit block_order(nir_function_impl& impl) : impl_(impl) {}

  void changed() { current_ = false; }

  bool lies_between(const nir_block& block, const nir_block& before, const nir_block& after) {
    if (!current_) {
      impl_.valid_metadata &= ~nir_metadata_block_index;
      nir_index_blocks(&impl_);
      impl_.valid_metadata |= nir_metadata_block_index;
      current_ = true;
    }
    return before.index < block.index && block.index < after.index;
  }

 private:
  nir_function_impl& impl_;
  bool current_ = false;
};

// Answers whether blocks lie inside one if or loop. Most uses are a few levels below it, and a short walk up finds it;
// for the others the order of the blocks decides, so that a deeply nested body costs its size, not size times depth.
class containment {
 public:
  containment(const nir_cf_node& node, block_order& order) : node_(node), order_(order) {}

  bool contains(const nir_block* block) {
    const nir_cf_node* above = block;
    for (int steps = 0; above && steps < short_walk; ++steps, above = above->parent)
      if (above == &node_) return true;
    return above && order_.lies_between(*block, *node_.block_before(), *node_.block_after());
  }

 private:
  static constexpr int short_walk = 32;
  const nir_cf_node& node_;
  block_order& order_;
};

bool is_observable_outside(nir_instr& instr, const nir_cf_node& node, containment& inside) {
  if (const auto* jump = instr.as<nir_jump_instr>())
    return jump->type == nir_jump_return || jump->type == nir_jump_halt || jumps_out_of(*jump, node);
  if (instr.is<nir_call_instr>() || instr.is<nir_parallel_copy_instr>()) return true;
  if (const auto* intrinsic = instr.as<nir_intrinsic_instr>(); intrinsic && must_execute(*intrinsic)) return true;

  const nir_def* def = nir_instr_def(&instr);
  return def && std::ranges::any_of(def->uses, [&](const nir_src& use) {
           return !inside.contains(use.is_if() ? use.parent_if()->block_before() : use.parent_instr()->block);
         });
}

bool is_dead(const nir_cf_node& node, block_order& order) {
  if (!node.block_after()->phis().empty()) return false;
  containment inside(node, order);
  for (nir_instr& instr : node.each())
    if (is_observable_outside(instr, node, inside)) return false;
  return true;
}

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

void replace_by_branch(nir_function_impl& impl, nir_cf_node_list& list, nir_if& branch, bool then_side) {
  const nir_block* last = nir_last_block(nir_if_branch(branch, then_side));
  nir_block_resolve_phis(branch.block_after(), impl, last);
  if (last->jump()) delete_after(impl, list, branch);
  nir_cf_list taken = nir_cf_cut(nir_if_branch(branch, then_side), impl);
  nir_cf_paste(taken, nir_after_cf_node(&branch), impl);
  nir_cf_node_remove(&branch, &impl);
}

// Removes the if or loop that follows the block, if it can.
bool remove_next_node(nir_function_impl& impl, nir_cf_node_list& list, nir_block& block, block_order& order) {
  nir_cf_node* next = block.next();
  if (!next) return false;
  nir_if* branch = next->as<nir_if>();
  const nir_def* condition = branch ? branch->condition.ssa : nullptr;
  if (block.jump())
    delete_rest(impl, list, nir_after_block(&block));
  else if (condition && (condition->is_const() || condition->is_undef()))
    replace_by_branch(impl, list, *branch, condition->is_const() && condition->const_uint());
  else if (is_dead(*next, order))
    nir_cf_node_remove(next, &impl);
  else
    return false;
  return true;
}

// Walks the lists of a function, each from its start, removing what follows a jump and ifs and loops that do nothing.
// It keeps its own stack, since a shader's author chooses how deep ifs and loops nest.
class dead_cf_walk {
 public:
  explicit dead_cf_walk(nir_function_impl& impl) : impl_(impl), order_(impl) {}

  // Returns whether something was removed.
  bool run() {
    walks_.push_back({&impl_.body});
    while (!walks_.empty()) step(walks_.back());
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

  void note_change(bool changed) {
    if (!changed) return;
    progress_ = true;
    order_.changed();
  }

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
    if (remove_next_node(impl_, list, block, order_)) {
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
  std::vector<list_walk> walks_;
  block_order order_;
  bool inner_jumps_ = false;  // what the list last finished returned
  bool progress_ = false;
};

bool remove_dead_control_flow(nir_function_impl& impl) {
  if (!nir_progress(dead_cf_walk(impl).run(), &impl, nir_metadata_none)) return false;
  nir_rematerialize_derefs_in_use_blocks(&impl);
  nir_impl_repair_ssa(&impl);
  return true;
}

}  // namespace

bool nir_opt_dead_cf(nir_shader* shader) { return nir_run_on_impls(shader, {}, remove_dead_control_flow); }

}  // namespace brelind
