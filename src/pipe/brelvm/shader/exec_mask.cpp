#include "pipe/brelvm/shader/exec_mask.h"

#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {

jit_value brelvm_first_lane(const jit_value& mask) {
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

void brelvm_exec_mask::emit_masked(const jit_value& lanes, const branch& side) {
  lanes_.store(lanes);
  if (side.flat) return side.emit();
  if (jit_if taken{needed().any()}) side.emit();
}

void brelvm_exec_mask::emit_if(const jit_value& condition, const branch& then_branch, const branch& else_branch) {
  if (condition.length() == 1) {
    jit_if uniform{condition};
    then_branch.emit();
    uniform.otherwise();
    return else_branch.emit();
  }

  const jit_value entering = value(), chosen = condition.to_mask();
  const unsigned earlier_jumps = loop_ ? loop_->masked_jumps : 0;
  ++divergent_scopes_;
  if (loop_) ++loop_->divergent_ifs;
  emit_masked(entering & chosen, then_branch);
  const jit_value after_then = value();
  emit_masked(entering & ~chosen, else_branch);
  const bool lost_lanes = loop_ && loop_->masked_jumps != earlier_jumps;
  lanes_.store(lost_lanes ? after_then | value() : entering);
  --divergent_scopes_;
  if (loop_ && --loop_->divergent_ifs == 0 && lost_lanes) leave_if_idle(loop_->idle());
}

void brelvm_exec_mask::emit_loop(bool divergent_break, bool divergent_continue, function_ref<void()> emit_body) {
  const jit_value entering = value();
  loop current{.outer = loop_};
  current.exit = brelvm_block_after_current(state_, "endloop");
  current.latch = brelvm_block_after_current(state_, "loop_latch");
  // Without lanes, a loop's shared values are of a path that no invocation takes, on which it need not end.
  if (has_mask()) leave_if_idle(current.exit);
  const LLVMBasicBlockRef head = brelvm_block_after_current(state_, "bgnloop");
  brelvm_jump(state_, head);
  LLVMPositionBuilderAtEnd(state_.builder(), head);
  if (divergent_continue) current.waiting = jit_var(all_lanes_.like(0), "cont_mask");

  const bool divergent = divergent_break || divergent_continue;
  divergent_scopes_ += divergent;
  loop_ = &current;
  emit_body();
  loop_ = current.outer;

  brelvm_jump(state_, current.latch);
  LLVMPositionBuilderAtEnd(state_.builder(), current.latch);
  if (divergent_continue) lanes_.store(value() | current.waiting.load());
  if (divergent_continue || current.kills) leave_if_idle(current.exit);
  brelvm_jump(state_, head);
  divergent_scopes_ -= divergent;

  LLVMPositionBuilderAtEnd(state_.builder(), current.exit);
  lanes_.store(entering);
}

void brelvm_exec_mask::jump_away(LLVMBasicBlockRef target) {
  brelvm_jump(state_, target);
  LLVMPositionBuilderAtEnd(state_.builder(), brelvm_block_after_current(state_, "unreachable"));
}

void brelvm_exec_mask::emit_break() {
  lanes_.store(0);
  if (loop_->divergent_ifs == 0) return jump_away(loop_->idle());
  ++loop_->masked_jumps;
}

void brelvm_exec_mask::emit_continue() {
  if (loop_->divergent_ifs == 0) return jump_away(loop_->latch);
  loop_->waiting.store(loop_->waiting.load() | value());
  lanes_.store(0);
  ++loop_->masked_jumps;
}

// The lanes go on as helpers, so that their neighbours keep their derivatives.
void brelvm_exec_mask::kill(const jit_value& condition) {
  alive_.keep_only(~(value() & condition));
  alive_.check();
  for (loop* open = loop_; open; open = open->outer) open->kills = true;
}

}  // namespace brelind
