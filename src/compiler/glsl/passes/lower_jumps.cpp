// Tidies break, continue and return: drops the code behind them, and moves jumps out of ifs where both branches leave.
// For drivers without `continue`, replaces it by a flag that guards the rest of the loop's body.
#include <algorithm>

#include "compiler/glsl/ir/notation.h"
#include "compiler/glsl/passes/passes.h"

namespace brelind {
namespace {

// What every path through a block does at the least.
enum class exit_strength : uint8_t { falls_through, clears_flag, jumps };

struct block_state {
  exit_strength exit = exit_strength::falls_through;
  bool may_clear_execute_flag = false;
};

ir_loop_jump* final_jump(const ir_list& block) { return block.empty() ? nullptr : block.last()->as<ir_loop_jump>(); }

bool is_continue(const ir_loop_jump* jump) { return jump && jump->mode == ir_loop_jump::jump_continue; }

struct jump_lowering {
  block_state lower_block(ir_list& block) {
    block_state state;
    for (ir_instruction& statement : block) {
      if (statement.is<ir_return>() || statement.is<ir_loop_jump>()) {
        state.exit = exit_strength::jumps;
      } else if (auto* nested = statement.as<ir_loop>()) {
        lower_loop(*nested);
      } else if (auto* branch = statement.as<ir_if>()) {
        const block_state after = lower_if(block, *branch);
        state = {after.exit, state.may_clear_execute_flag || after.may_clear_execute_flag};
      }
      if (state.exit == exit_strength::falls_through) continue;
      for (; block.last() != &statement; progress = true) block.pop_back();
      break;
    }
    return state;
  }

  void lower_loop(ir_loop& nested) {
    jump_lowering inner{pull_out_jumps, lower_continue, nested.body_instructions};
    inner.lower_block(nested.body_instructions);
    if (is_continue(final_jump(nested.body_instructions))) nested.body_instructions.pop_back();
    progress |= inner.progress;
  }

  block_state lower_if(ir_list& block, ir_if& branch) {
    ir_list* const lists[2] = {&branch.then_instructions, &branch.else_instructions};
    block_state states[2] = {lower_block(*lists[0]), lower_block(*lists[1])};
    for (;;) {
      lower_final_jumps(branch, lists, states);
      const block_state both = {std::min(states[0].exit, states[1].exit),
                                states[0].may_clear_execute_flag || states[1].may_clear_execute_flag};
      if (both.exit != exit_strength::falls_through || !both.may_clear_execute_flag || list_is_last(branch))
        return both;

      // What follows may run only while the flag is set. If just one branch goes on, it can simply move there.
      progress = true;
      const unsigned open = states[0].exit == exit_strength::falls_through ? 0 : 1;
      if (states[1 - open].exit == exit_strength::falls_through || states[open].may_clear_execute_flag) {
        unwrap_first_guard(branch);
        if (list_is_last(branch)) return both;
        auto* guard = tree_new<ir_if>(tree_parent(&branch), ir_build_deref(execute_flag));
        block.split_into(*list_next<void, ir_instruction>(branch), guard->then_instructions);
        block.push_back(*guard);
        return both;
      }
      ir_list rest;
      block.split_into(*list_next<void, ir_instruction>(branch), rest);
      states[open] = lower_block(rest);
      lists[open]->splice_back(rest);
    }
  }

  // The statements after `branch` are about to be guarded by the flag. The first guard on the flag among them opens
  // into that new guard, since it would test the same flag again; any guard after it stays whole.
  void unwrap_first_guard(ir_if& branch) const {
    for (ir_instruction* statement = list_next<void, ir_instruction>(branch); statement;
         statement = list_next(*statement)) {
      auto* guard = statement->as<ir_if>();
      if (!guard || !guard->else_instructions.empty()) continue;
      const auto* condition = guard->condition->as<ir_dereference_variable>();
      if (!condition || condition->var != execute_flag) continue;
      guard->then_instructions.move_before(*guard);
      list_remove(*guard);
      return;
    }
  }

  void lower_final_jumps(ir_if& branch, ir_list* const (&lists)[2], block_state (&states)[2]) {
    const auto pull_out = [&](unsigned i) {
      list_insert_after(branch, *lists[i]->pop_back());
      states[i].exit = exit_strength::falls_through;
      progress = true;
    };
    const ir_loop_jump *first = final_jump(*lists[0]), *second = final_jump(*lists[1]);
    if (pull_out_jumps && first && second && first->mode == second->mode) {
      lists[1]->pop_back();
      states[1].exit = exit_strength::falls_through;
      return pull_out(0);
    }
    for (unsigned i : {0, 1}) {
      if (!lower_continue || !is_continue(final_jump(*lists[i]))) continue;
      lists[i]->pop_back();
      ir_notation::emitter{{lists[i], tree_parent(&branch)}}.assign(loop_flag(), false);
      states[i] = {exit_strength::clears_flag, true};
      progress = true;
    }
    for (unsigned i : {0, 1})
      if (pull_out_jumps && final_jump(*lists[i]) && states[1 - i].exit == exit_strength::jumps) return pull_out(i);
  }

  ir_variable* loop_flag() {
    if (execute_flag) return execute_flag;
    const ir_notation::emitter_before head(*body.first());
    return execute_flag = head.let("execute_flag", head.constant(true)).variable();
  }

  const bool pull_out_jumps, lower_continue;
  ir_list& body;  // of the innermost loop, or of the function outside loops: where the flag is declared
  ir_variable* execute_flag = nullptr;
  bool progress = false;
};

}  // namespace

// The walk runs again until it changes nothing, so that whatever one change lays bare is tidied as well.
bool lower_jumps(ir_list& instructions, bool pull_out_jumps, bool lower_continue) {
  bool any_progress = false;
  for (bool progress = true; progress; any_progress |= progress) {
    progress = false;
    for (ir_instruction& node : instructions)
      if (const auto* function = node.as<ir_function>())
        for (ir_function_signature& signature : function->signatures) {
          jump_lowering lowering{pull_out_jumps, lower_continue, signature.body};
          lowering.lower_block(signature.body);
          progress |= lowering.progress;
        }
  }
  return any_progress;
}

}  // namespace brelind
