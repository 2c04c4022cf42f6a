/*
 * Applies an atomic operation lane by lane, because LLVM's atomic instructions take one address
 * each. A loop visits the lanes that are set, emits a scalar instruction for each and collects the
 * old values in a variable.
 */
#include "pipe/brelvm/shader/atomics.h"

#include "pipe/brelvm/core/flow.h"

namespace brelind {
namespace {

jit_value emit_atomic(LLVMAtomicRMWBinOp op, const jit_value& address, const jit_value& operand,
                      const jit_value& stored) {
  constexpr LLVMAtomicOrdering order = LLVMAtomicOrderingSequentiallyConsistent;
  if (stored.exists()) {
    // The operand is the value to compare with, and `stored` the new one. LLVM returns a pair of
    // the old value and a success flag, of which the first is kept.
    const LLVMValueRef both = LLVMBuildAtomicCmpXchg(address.builder(), address.ir(), operand.as_uint().ir(),
                                                     stored.as_uint().ir(), order, order, false);
    return jit_value(address.state(), both).member(0);
  }
  // LLVM wants a floating type for these operations and an integer for the arithmetic and bitwise
  // ones.
  const bool is_float = op == LLVMAtomicRMWBinOpFAdd || op == LLVMAtomicRMWBinOpFMin || op == LLVMAtomicRMWBinOpFMax;
  const jit_value value = is_float ? operand.as_float() : operand.as_uint();
  return value.with_ir(LLVMBuildAtomicRMW(address.builder(), op, address.ir(), value.ir(), order, false));
}

}  // namespace

jit_value brelvm_atomic_lanes(LLVMAtomicRMWBinOp op, const jit_value& addresses, const jit_value& operand,
                              const jit_value& stored, const jit_value& lanes) {
  // Starts at zero, which is what the lanes that the loop skips return.
  const jit_var result(operand.state().zero(jit_uint(operand.width()).lanes(lanes.length())));
  for (const jit_value& lane : jit_active_lanes(lanes)) {
    const jit_value old = emit_atomic(op, addresses.lane(lane), operand.lane(lane), stored.lane(lane));
    result.store(result.load().with_lane(lane, old));
  }
  return result.load();
}

}  // namespace brelind
