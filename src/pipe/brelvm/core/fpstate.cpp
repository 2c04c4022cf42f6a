/*
 * Emits reads and writes of the SSE control word, which pass through a stack slot because both
 * instructions take a memory address. Changing the denormal handling is a read, a change of two
 * bits at most, and a write, so the other bits keep their values.
 */
#include "pipe/brelvm/core/fpstate.h"

#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {

std::optional<jit_value> brelvm_fpstate_get(jit_module_state& state) {
  if (!state.cpu.has_sse) return {};
  const jit_var word(state, jit_u32, "mxcsr_ptr");
  brelvm_call_intrinsic(state, "llvm.x86.sse.stmxcsr", {word.address()});
  return word.load();
}

void brelvm_fpstate_set(const std::optional<jit_value>& control_word) {
  if (!control_word) return;
  brelvm_call_intrinsic(control_word->state(), "llvm.x86.sse.ldmxcsr", {jit_var(*control_word, "mxcsr_ptr").address()});
}

void brelvm_fpstate_set_denorms_zero(jit_module_state& state, bool zero) {
  constexpr uint32_t flush_to_zero = 0x8000, denormals_are_zero = 0x40;
  // The mask is 0x8040 with DAZ and 0x8000 without, since loading a reserved bit into MXCSR
  // faults.
  const uint32_t bits = flush_to_zero | (state.cpu.has_daz ? denormals_are_zero : 0);
  const std::optional<jit_value> word = brelvm_fpstate_get(state);
  if (word) brelvm_fpstate_set(zero ? *word | bits : *word & ~bits);
}

}  // namespace brelind
