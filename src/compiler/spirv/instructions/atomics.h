// Atomic instructions on ordinary pointers: buffer, shared and global memory become deref atomics, atomic counters
// the counter intrinsics. Atomics on image texel pointers are images.h's; the family here routes by the pointer.
#pragma once

#include "compiler/spirv/module/dispatch.h"

namespace brelind {

// One atomic instruction whose pointer operand is a pointer value or a null pointer constant.
void vtn_emit_atomic_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

// Routes an atomic instruction to vtn_emit_atomic_op or vtn_emit_image_op by its pointer operand.
void vtn_route_atomic_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

inline constexpr spv_op vtn_atomic_opcodes[] = {
    spv_op::OpAtomicLoad,
    spv_op::OpAtomicStore,
    spv_op::OpAtomicExchange,
    spv_op::OpAtomicCompareExchange,
    spv_op::OpAtomicCompareExchangeWeak,
    spv_op::OpAtomicIIncrement,
    spv_op::OpAtomicIDecrement,
    spv_op::OpAtomicIAdd,
    spv_op::OpAtomicISub,
    spv_op::OpAtomicSMin,
    spv_op::OpAtomicUMin,
    spv_op::OpAtomicSMax,
    spv_op::OpAtomicUMax,
    spv_op::OpAtomicAnd,
    spv_op::OpAtomicOr,
    spv_op::OpAtomicXor,
    spv_op::OpAtomicFlagTestAndSet,
    spv_op::OpAtomicFlagClear,
    spv_op::OpAtomicFMinEXT,
    spv_op::OpAtomicFMaxEXT,
    spv_op::OpAtomicFAddEXT,
};
inline constexpr vtn_body_family vtn_atomic_body_family{vtn_route_atomic_op, vtn_atomic_opcodes};

}  // namespace brelind
