// Structured control flow for invocations that run side by side. Where all lanes agree it becomes real branches;
// where they may not, the code runs for all lanes and a mask tells for which of them it counts.
#pragma once

#include <optional>

#include "pipe/brelvm/core/flow.h"

namespace brelind {

class brelvm_exec_mask {
 public:
  // With `runs_helpers`, branches are also entered for lanes that `alive` leaves out.
  brelvm_exec_mask(brelvm_mask_state& alive, bool runs_helpers);

  // False where every lane is known to have come this way.
  bool has_mask() const { return divergent_scopes_ > 0; }
  // Lane masks: those that have come this way, those of them that may have effects, and those whose results matter.
  jit_value value() const { return has_mask() ? lanes_.load() : all_lanes_; }
  jit_value active() const { return value() & alive_.value(); }
  jit_value needed() const { return runs_helpers_ ? value() : active(); }
  // Any lane when there is none.
  jit_value first_active_lane() const;

  // Each construct is emitted in steps, so that a caller can follow the nest on a stack of its own rather than the
  // machine's. A scope stays where it is, open, from its beginning to its end; the sides and the body are emitted in
  // between. A scalar condition holds for all lanes; a flat side is so short that testing for an empty mask would not
  // pay.
  struct if_scope {
    std::optional<jit_if> uniform;  // for a scalar condition
    std::optional<jit_if> taken;    // around a side worth skipping when no lane needs it
    jit_value entering, chosen, after_then;
    unsigned earlier_jumps = 0;
  };
  void begin_if(if_scope& scope, const jit_value& condition, bool then_flat);
  void begin_else(if_scope& scope, bool else_flat);
  void end_if(if_scope& scope);

  struct loop_scope {
    loop_scope* outer = nullptr;
    LLVMBasicBlockRef head = nullptr, latch = nullptr, exit = nullptr;
    jit_value entering;
    jit_var waiting;  // lanes that have continued; exists only with divergent continues
    unsigned divergent_ifs = 0, masked_jumps = 0;
    bool divergent_continue = false, divergent = false, kills = false;

    // Where to go when no lane is left in this iteration.
    LLVMBasicBlockRef idle() const { return waiting.exists() ? latch : exit; }
  };
  // The flags tell whether lanes may part at a break, and at a continue.
  void begin_loop(loop_scope& scope, bool divergent_break, bool divergent_continue);
  void end_loop(loop_scope& scope);

  void emit_break();
  void emit_continue();
  // Ends the lanes for this turn of `outer`, a loop around the innermost one, which they leave as at a break.
  void continue_outer(loop_scope& outer);
  // Ends `lanes` for the rest of the innermost loop, for which they left through the exit of one around it.
  void drop(const jit_value& lanes);

  // Ends the invocations that have come this way and for which the condition holds. With `leave_when_none`, the code
  // after it is skipped once no invocation is left; a caller leaves that test out where little work follows.
  void kill(const jit_value& condition, bool leave_when_none = true);

 private:
  // Makes `lanes` the mask for one side of a divergent if.
  void begin_side(if_scope& scope, const jit_value& lanes, bool flat);
  void jump_away(LLVMBasicBlockRef target);
  void leave_if_idle(LLVMBasicBlockRef target) { brelvm_jump_if(~active().any(), target); }

  brelvm_mask_state& alive_;
  const bool runs_helpers_;
  const jit_value all_lanes_;
  jit_module_state& state_;
  const jit_var lanes_;
  unsigned divergent_scopes_ = 0;
  loop_scope* loop_ = nullptr;
};

// The number of the lowest lane of a mask; some lane if it is empty.
jit_value brelvm_first_lane(const jit_value& mask);

}  // namespace brelind
