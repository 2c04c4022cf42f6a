// Cross-invocation instructions: the GroupNonUniform family, the older Groups instructions, the KHR subgroup
// extensions, the AMD group reductions and the INTEL shuffles, as NIR subgroup intrinsics. Intrinsics that take a
// value are applied leaf by leaf, so composites work element by element.
#pragma once

#include "compiler/spirv/module/dispatch.h"

namespace brelind {

// Takes the opcode apart from the instruction's words, so that one function can serve each entry
// of the table below. The words are those of the whole instruction, as for the other body
// families.
void vtn_emit_subgroup_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

// Opcodes that share the handler above. The entries ascend by SPIR-V opcode number, which is why
// the KHR rotate sits between two older KHR subgroup instructions and the KHR quad votes sit
// between the AMD and the INTEL groups; a new entry is easiest to check for duplicates if it keeps
// that order. OpGroupAsyncCopy and OpGroupWaitEvents share the prefix but are not in this list.
inline constexpr spv_op vtn_subgroup_opcodes[] = {
    spv_op::OpGroupAll,
    spv_op::OpGroupAny,
    spv_op::OpGroupBroadcast,
    spv_op::OpGroupIAdd,
    spv_op::OpGroupFAdd,
    spv_op::OpGroupFMin,
    spv_op::OpGroupUMin,
    spv_op::OpGroupSMin,
    spv_op::OpGroupFMax,
    spv_op::OpGroupUMax,
    spv_op::OpGroupSMax,
    spv_op::OpGroupNonUniformElect,
    spv_op::OpGroupNonUniformAll,
    spv_op::OpGroupNonUniformAny,
    spv_op::OpGroupNonUniformAllEqual,
    spv_op::OpGroupNonUniformBroadcast,
    spv_op::OpGroupNonUniformBroadcastFirst,
    spv_op::OpGroupNonUniformBallot,
    spv_op::OpGroupNonUniformInverseBallot,
    spv_op::OpGroupNonUniformBallotBitExtract,
    spv_op::OpGroupNonUniformBallotBitCount,
    spv_op::OpGroupNonUniformBallotFindLSB,
    spv_op::OpGroupNonUniformBallotFindMSB,
    spv_op::OpGroupNonUniformShuffle,
    spv_op::OpGroupNonUniformShuffleXor,
    spv_op::OpGroupNonUniformShuffleUp,
    spv_op::OpGroupNonUniformShuffleDown,
    spv_op::OpGroupNonUniformIAdd,
    spv_op::OpGroupNonUniformFAdd,
    spv_op::OpGroupNonUniformIMul,
    spv_op::OpGroupNonUniformFMul,
    spv_op::OpGroupNonUniformSMin,
    spv_op::OpGroupNonUniformUMin,
    spv_op::OpGroupNonUniformFMin,
    spv_op::OpGroupNonUniformSMax,
    spv_op::OpGroupNonUniformUMax,
    spv_op::OpGroupNonUniformFMax,
    spv_op::OpGroupNonUniformBitwiseAnd,
    spv_op::OpGroupNonUniformBitwiseOr,
    spv_op::OpGroupNonUniformBitwiseXor,
    spv_op::OpGroupNonUniformLogicalAnd,
    spv_op::OpGroupNonUniformLogicalOr,
    spv_op::OpGroupNonUniformLogicalXor,
    spv_op::OpGroupNonUniformQuadBroadcast,
    spv_op::OpGroupNonUniformQuadSwap,
    spv_op::OpSubgroupBallotKHR,
    spv_op::OpSubgroupFirstInvocationKHR,
    spv_op::OpSubgroupAllKHR,
    spv_op::OpSubgroupAnyKHR,
    spv_op::OpSubgroupAllEqualKHR,
    spv_op::OpGroupNonUniformRotateKHR,
    spv_op::OpSubgroupReadInvocationKHR,
    spv_op::OpGroupIAddNonUniformAMD,
    spv_op::OpGroupFAddNonUniformAMD,
    spv_op::OpGroupFMinNonUniformAMD,
    spv_op::OpGroupUMinNonUniformAMD,
    spv_op::OpGroupSMinNonUniformAMD,
    spv_op::OpGroupFMaxNonUniformAMD,
    spv_op::OpGroupUMaxNonUniformAMD,
    spv_op::OpGroupSMaxNonUniformAMD,
    spv_op::OpGroupNonUniformQuadAllKHR,
    spv_op::OpGroupNonUniformQuadAnyKHR,
    spv_op::OpSubgroupShuffleINTEL,
    spv_op::OpSubgroupShuffleDownINTEL,
    spv_op::OpSubgroupShuffleUpINTEL,
    spv_op::OpSubgroupShuffleXorINTEL,
};
// Ties the handler to its table, so adding an opcode takes two steps: an entry in the table and
// support for it in the handler. Being inline constexpr, the table and this record are one object
// each, however many sources include the header.
inline constexpr vtn_body_family vtn_subgroup_body_family{vtn_emit_subgroup_op, vtn_subgroup_opcodes};

}  // namespace brelind
