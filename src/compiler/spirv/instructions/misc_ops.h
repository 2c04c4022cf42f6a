// The small body instructions that the dispatch translates itself, and those that bodies ignore.
#pragma once

#include "compiler/spirv/instructions/barriers.h"
#include "compiler/spirv/module/dispatch.h"

namespace brelind {

// Undefined values, extended instructions, geometry streams, the clock, helper invocations, interlocks, select,
// pointer comparison and difference, mesh output counts and packed primitive indices, node payload allocation.
void vtn_emit_misc_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

inline constexpr spv_op vtn_misc_opcodes[] = {
    spv_op::OpUndef,
    spv_op::OpExtInst,
    spv_op::OpExtInstWithForwardRefsKHR,
    spv_op::OpEmitVertex,
    spv_op::OpEndPrimitive,
    spv_op::OpEmitStreamVertex,
    spv_op::OpEndStreamPrimitive,
    spv_op::OpReadClockKHR,
    spv_op::OpDemoteToHelperInvocation,
    spv_op::OpIsHelperInvocationEXT,
    spv_op::OpBeginInvocationInterlockEXT,
    spv_op::OpEndInvocationInterlockEXT,
    spv_op::OpSelect,
    spv_op::OpPtrEqual,
    spv_op::OpPtrNotEqual,
    spv_op::OpPtrDiff,
    spv_op::OpSetMeshOutputsEXT,
    spv_op::OpWritePackedPrimitiveIndices4x8NV,
    spv_op::OpAllocateNodePayloadsAMDX,
};
inline constexpr vtn_body_family vtn_misc_body_family{vtn_emit_misc_op, vtn_misc_opcodes};

inline constexpr spv_op vtn_barrier_opcodes[] = {spv_op::OpControlBarrier, spv_op::OpMemoryBarrier};
inline constexpr vtn_body_family vtn_barrier_body_family{vtn_emit_barrier, vtn_barrier_opcodes};

// Structure is read from the blocks, and lifetimes and assumptions carry nothing that NIR keeps.
inline constexpr spv_op vtn_ignored_opcodes[] = {
    spv_op::OpLoopMerge,
    spv_op::OpSelectionMerge,
    spv_op::OpLabel,
    spv_op::OpLifetimeStart,
    spv_op::OpLifetimeStop,
    spv_op::OpAssumeTrueKHR,
    spv_op::OpFinishWritingNodePayloadAMDX,
};
inline constexpr vtn_body_family vtn_ignored_body_family{[](spirv_translation_state&, spv_op, vtn_words) {},
                                                         vtn_ignored_opcodes};

}  // namespace brelind
