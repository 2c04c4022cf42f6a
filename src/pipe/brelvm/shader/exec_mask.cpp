/*
 * Keeps a mask of the lanes that have come the current way, and turns ifs, loops and jumps into
 * changes of that mask or into real branches. Scopes remember the mask from their beginning and
 * give it back at their end, without the lanes that jumped away in between. Counts kept at
 * translation time tell whether a mask is needed at all and whether a jump concerns every lane
 * left.
 */
#include "pipe/brelvm/shader/exec_mask.h"

#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {

jit_value brelvm_first_lane(const jit_value& mask) {
  // The highest bit is set so that the count never sees zero, for which the flag passed below
  // makes the result undefined. An empty mask of 8 lanes gives 7.
  const jit_value bits = mask.lane_bits() | 1u << (mask.length() - 1);
  return brelvm_call_lanewise("llvm.cttz", {bits, mask.state().one(jit_bool)});
}

brelvm_exec_mask::brelvm_exec_mask(brelvm_mask_state& alive, bool runs_helpers)
    : alive_(alive),
      runs_helpers_(runs_helpers),
      all_lanes_(alive.value().like(-1)),
      state_(all_lanes_.state()),
      lanes_(all_lanes_, "exec_mask") {}

jit_value brelvm_exec_mask::first_active_lane() const { return brelvm_first_lane(active()); }

void brelvm_exec_mask::begin_side(if_scope& scope, const jit_value& lanes, bool flat) {
  // The mask is stored first because needed() reads it.
  lanes_.store(lanes);
  if (!flat) scope.taken.emplace(needed().any());
}

void brelvm_exec_mask::begin_if(if_scope& scope, const jit_value& condition, bool then_flat) {
  if (condition.length() == 1) {
    scope.uniform.emplace(condition);
    return;
  }
  scope.entering = value();
  scope.chosen = condition.to_mask();
  scope.earlier_jumps = loop_ ? loop_->masked_jumps : 0;
  // Counted before begin_side, since value() looks at the stored mask only while a divergent scope
  // is open.
  ++divergent_scopes_;
  if (loop_) ++loop_->divergent_ifs;
  begin_side(scope, scope.entering & scope.chosen, then_flat);
}

void brelvm_exec_mask::begin_else(if_scope& scope, bool else_flat) {
  if (scope.uniform) return scope.uniform->otherwise();
  // The branch is closed before the mask is read, so that the value holds whether or not the side
  // was skipped.
  scope.taken.reset();
  scope.after_then = value();
  begin_side(scope, scope.entering & ~scope.chosen, else_flat);
}

void brelvm_exec_mask::end_if(if_scope& scope) {
  if (scope.uniform) return scope.uniform.reset();
  scope.taken.reset();
  const bool lost_lanes = loop_ && loop_->masked_jumps != scope.earlier_jumps;
  // With lanes 0 to 3 entering and lanes 0 and 1 breaking in the first side, that side ends empty,
  // the other ends with 2 and 3, and those two go on.
  lanes_.store(lost_lanes ? scope.after_then | value() : scope.entering);
  --divergent_scopes_;
  if (loop_ && --loop_->divergent_ifs == 0 && lost_lanes) leave_if_idle(loop_->idle());
}

void brelvm_exec_mask::begin_loop(loop_scope& scope, bool divergent_break, bool divergent_continue) {
  scope.entering = value();
  scope.outer = loop_;
  scope.exit = brelvm_block_after_current(state_, "endloop");
  scope.latch = brelvm_block_after_current(state_, "loop_latch");
  // Without lanes, a loop's shared values are of a path that no invocation takes, on which it need not end. So it is
  // not entered: a loop around it could otherwise wait forever for a count that this one keeps. A vector may come
  // with no lane alive, so this holds where no mask has narrowed the lanes too.
  leave_if_idle(scope.exit);
  scope.head = brelvm_block_after_current(state_, "bgnloop");
  brelvm_jump(state_, scope.head);
  LLVMPositionBuilderAtEnd(state_.builder(), scope.head);
  scope.divergent_continue = divergent_continue;
  if (divergent_continue) scope.waiting = jit_var(all_lanes_.like(0), "cont_mask");

  scope.divergent = divergent_break || divergent_continue;
  divergent_scopes_ += scope.divergent;
  loop_ = &scope;
}

void brelvm_exec_mask::end_loop(loop_scope& scope) {
  loop_ = scope.outer;

  brelvm_jump(state_, scope.latch);
  LLVMPositionBuilderAtEnd(state_.builder(), scope.latch);
  // Lanes that continued join again for the next turn.
  if (scope.divergent_continue) lanes_.store(value() | scope.waiting.load());
  if (scope.divergent_continue || scope.kills) leave_if_idle(scope.exit);
  brelvm_jump(state_, scope.head);
  // Only now, as value() above still had to see this loop's mask.
  divergent_scopes_ -= scope.divergent;

  LLVMPositionBuilderAtEnd(state_.builder(), scope.exit);
  lanes_.store(scope.entering);
}

void brelvm_exec_mask::jump_away(LLVMBasicBlockRef target) {
  brelvm_jump(state_, target);
  // A block ends at its jump, so whatever is emitted next needs a block of its own.
  LLVMPositionBuilderAtEnd(state_.builder(), brelvm_block_after_current(state_, "unreachable"));
}

void brelvm_exec_mask::emit_break() {
  lanes_.store(0);
  // Outside any divergent if, all remaining lanes break together and a real jump will do.
  if (loop_->divergent_ifs == 0) return jump_away(loop_->idle());
  ++loop_->masked_jumps;
}

void brelvm_exec_mask::emit_continue() {
  if (loop_->divergent_ifs == 0) return jump_away(loop_->latch);
  // Must come before the mask is cleared, since value() reads it.
  loop_->waiting.store(loop_->waiting.load() | value());
  lanes_.store(0);
  ++loop_->masked_jumps;
}

void brelvm_exec_mask::continue_outer(loop_scope& outer) {
  outer.waiting.store(outer.waiting.load() | value());
  emit_break();
}

void brelvm_exec_mask::drop(const jit_value& lanes) {
  lanes_.store(value() & ~lanes);
  if (loop_->divergent_ifs == 0) return leave_if_idle(loop_->idle());
  ++loop_->masked_jumps;
}

// The lanes go on as helpers, so that their neighbours keep their derivatives.
void brelvm_exec_mask::kill(const jit_value& condition, bool leave_when_none) {
  alive_.keep_only(~(value() & condition));
  if (leave_when_none) alive_.check();
  // Each open loop must now test at its latch whether any lane is left.
  for (loop_scope* open = loop_; open; open = open->outer) open->kills = true;
}

}  // namespace brelind
