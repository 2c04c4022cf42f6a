// Atomic read-modify-write operations on memory that other threads may share, one lane at a time in lane order.
// Both translators reach buffers and shared memory through this.
#pragma once

#include <llvm-c/Core.h>

#include "pipe/brelvm/core/module.h"

namespace brelind {

// Applies `op` with `operand` at each lane's address in the lanes of `lanes`, or, where `stored` exists, swaps in
// `stored` where memory holds `operand`. Gives the old values, and 0 in the other lanes, which touch no memory.
// Floating operations take the operand as a float; the others as an unsigned integer.
jit_value brelvm_atomic_lanes(LLVMAtomicRMWBinOp op, const jit_value& addresses, const jit_value& operand,
                              const jit_value& stored, const jit_value& lanes);

}  // namespace brelind
