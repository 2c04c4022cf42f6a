/*
 * Removes return jumps from structured control flow by walking each list of nodes from its end to
 * its start. A return outside a loop sets a flag, unless it is in the function's last block, and
 * the code after the enclosing if is moved or guarded; inside a loop it also becomes a break, and
 * the flag is tested after the loop. Each finished list reports through list_returned_ whether it
 * held a return, and the list around it acts on that. Derefs and SSA form are repaired afterwards,
 * because moved code may no longer be dominated by what it uses.
 */
#include "compiler/nir/lower/control/returns.h"

#include <vector>

#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/repair_ssa.h"
#include "compiler/nir/opt/control_flow/remove_phis.h"

namespace brelind {

namespace {

class return_lowering {
 public:
  explicit return_lowering(nir_function_impl& impl) : impl_(impl), b_(&impl) {}

  bool run() {
    walks_.push_back({&impl_.body, impl_.body.last()});
    while (!walks_.empty()) step();
    // Ifs and loops pass a return on to the list that holds them, so the result of the outermost
    // list covers the whole body.
    return list_returned_ || removed_unreachable_code_;
  }

 private:
  enum class waiting_for : uint8_t { nothing, then_list, else_list, loop_body };

  // One list being lowered, backwards, so that the code after a node has no returns left when the node moves or
  // guards it. The lists form a stack of their own, since a shader's author chooses how deep ifs and loops nest.
  struct list_walk {
    nir_cf_node_list* list;
    nir_cf_node* next;  // null once the list is done
    bool returns = false;
    nir_cf_node* inner = nullptr;  // the if or loop whose lists are being lowered
    waiting_for waiting = waiting_for::nothing;
    bool then_returns = false;
    bool had_predicated_return = false;
    nir_loop* outer_loop = nullptr;
  };

  // Finishes what the top list was waiting for, then starts on its next node or pops it. Pushing
  // may reallocate walks_, so `walk` is filled in before a push and not touched after it.
  void step() {
    list_walk& walk = walks_.back();
    switch (std::exchange(walk.waiting, waiting_for::nothing)) {
      case waiting_for::then_list: {
        // Lowering the else list overwrites list_returned_, so the result for the then list is
        // saved first.
        walk.then_returns = list_returned_;
        walk.waiting = waiting_for::else_list;
        nir_cf_node_list& else_list = walk.inner->to<nir_if>().else_list;
        walks_.push_back({&else_list, else_list.last()});
        return;
      }
      case waiting_for::else_list:
        walk.returns |= finish_if(walk.inner->to<nir_if>(), *walk.list, walk.then_returns, list_returned_,
                                  walk.had_predicated_return);
        break;
      case waiting_for::loop_body:
        // Restored before finish_loop, so that the guard after an inner loop breaks out of the
        // outer one. A return thus leaves nested loops one at a time.
        loop_ = walk.outer_loop;
        walk.returns |= finish_loop(walk.inner->to<nir_loop>(), *walk.list, list_returned_);
        break;
      case waiting_for::nothing: break;
    }
    nir_cf_node* node = walk.next;
    if (!node) {
      list_returned_ = walk.returns;
      walks_.pop_back();
      return;
    }
    // Read before the node is handled, since handling it may delete the node or move what follows
    // it.
    walk.next = node->prev();
    walk.inner = node;
    if (auto* block = node->as<nir_block>()) {
      walk.returns |= lower_block(*block, *walk.list);
    } else if (auto* branch = node->as<nir_if>()) {
      walk.waiting = waiting_for::then_list;
      // Cleared so that, after both branches, it speaks for this if alone; finish_if puts the old
      // value back when neither branch returned.
      walk.had_predicated_return = std::exchange(has_predicated_return_, false);
      walks_.push_back({&branch->then_list, branch->then_list.last()});
    } else {
      auto& loop = node->to<nir_loop>();
      walk.waiting = waiting_for::loop_body;
      walk.outer_loop = std::exchange(loop_, &loop);
      walks_.push_back({&loop.body, loop.body.last()});
    }
  }

  bool lower_block(nir_block& block, nir_cf_node_list& list) {
    // Nothing jumps to this block, so it goes together with the rest of its list.
    if (block.predecessors.empty() && &block != impl_.start_block()) {
      nir_cf_list unreachable;
      nir_cf_list_extract(&unreachable, nir_before_block(&block), nir_after_cf_list(list), &impl_);
      removed_unreachable_code_ |= !unreachable.list.empty();
      nir_cf_list_delete(&unreachable);
      return false;
    }
    if (!block.ends_in(nir_jump_return)) return false;
    nir_jump_remove(block.jump(), &impl_);
    // Running off the end of the function already returns, so neither flag nor guard is needed.
    if (&block == impl_.last_block()) return true;

    if (!flag_) {
      flag_ = nir_local_variable_create(&impl_, glsl_bool_type, "return");
      b_.cursor = nir_before_impl(&impl_);
      b_.store(flag_, b_.imm_bool(false));
    }
    b_.cursor = nir_after_block(&block);
    b_.store(flag_, b_.imm_bool(true));
    if (loop_) break_out();
    return true;
  }

  bool finish_if(nir_if& branch, nir_cf_node_list& list, bool then_returns, bool else_returns,
                 bool had_predicated_return) {
    if (!then_returns && !else_returns) {
      has_predicated_return_ = had_predicated_return;
      return false;
    }

    const nir_cf_node_list& other = then_returns ? branch.else_list : branch.then_list;
    if (loop_) {
      // The returns have become breaks.
    } else if (has_predicated_return_ || !branch.block_after()->phis().empty()) {
      guard_following(branch, list);
    } else {
      // Every path through the returning branch returns here, so the following code belongs to the
      // other branch alone: `if (c) return; x;` becomes an if whose else list holds x. When the
      // other branch returns or jumps as well, nothing can reach that code and it is deleted.
      nir_cf_list following;
      nir_cf_list_extract(&following, nir_after_cf_node(&branch), nir_after_cf_list(list), &impl_);
      // skip
      if ((then_returns && else_returns) || nir_last_block(other)->jump())
        nir_cf_list_delete(&following);
      else
        nir_cf_list_reinsert(&following, nir_after_cf_list(other), &impl_);
    }
    return has_predicated_return_ = true;
  }

  bool finish_loop(nir_loop& loop, nir_cf_node_list& list, bool body_returns) {
    if (!body_returns) return false;
    guard_following(loop, list);
    return has_predicated_return_ = true;
  }

  void break_out() {
    nir_block* block = b_.jump(nir_jump_break, loop_)->block;
    // The break adds a predecessor to the block after the loop, and each phi there needs a source
    // for it.
    nir_phi_add_undef_srcs(block->successors[0], block);
  }

  // Makes the rest of the list run only while the flag is clear.
  void guard_following(nir_cf_node& node, nir_cf_node_list& list) {
    b_.cursor = nir_after_phis(node.block_after());
    // With nothing left to guard, no test is needed outside a loop. Inside one the break is still
    // required, or the loop would start another iteration.
    if (!loop_ && nir_cursors_equal(b_.cursor, nir_after_cf_list(list))) return;
    nir_if* guard = b_.if_then(b_.load(flag_), [&] {
      if (loop_) break_out();
    });
    if (loop_) return;
    nir_cf_list following;
    nir_cf_list_extract(&following, nir_after_cf_node(guard), nir_after_cf_list(list), &impl_);
    nir_cf_list_reinsert(&following, nir_before_cf_list(guard->else_list), &impl_);
  }

  nir_function_impl& impl_;
  nir_builder b_;
  std::vector<list_walk> walks_;
  bool list_returned_ = false;  // of the list last lowered
  nir_variable* flag_ = nullptr;
  nir_loop* loop_ = nullptr;            // the innermost loop around the list being lowered
  bool has_predicated_return_ = false;  // some paths through the lists just lowered return and others do not
  bool removed_unreachable_code_ = false;
};

}  // namespace

bool nir_lower_returns_impl(nir_function_impl* impl) {
  if (!nir_progress(return_lowering(*impl).run(), impl, nir_metadata_none)) return false;
  // Derefs are rebuilt next to their uses first, so that the SSA repair does not have to carry
  // them through phis.
  nir_rematerialize_derefs_in_use_blocks(impl);
  nir_impl_repair_ssa(impl);
  return true;
}

bool nir_lower_returns(nir_shader* shader) {
  // A phi after an if makes finish_if guard the code instead of moving it, so needless phis are
  // removed beforehand.
  bool progress = nir_opt_remove_phis(shader);
  for (nir_function_impl& impl : shader->impls()) progress |= nir_lower_returns_impl(&impl);
  return progress;
}

}  // namespace brelind
