// The instructions that create variables and work on pointers: loads, stores, copies, access chains, array lengths
// and the conversions between pointers and integers. The types section sends global OpVariable here as well.
#pragma once

#include "compiler/spirv/module/dispatch.h"
#include "compiler/spirv/types/variable_mode.h"

namespace brelind {

void vtn_handle_memory_instruction(spirv_translation_state& b, spv_op opcode, vtn_words w);

// The memory-semantics storage bits of a variable mode.
uint32_t vtn_memory_semantics_for_mode(vtn_variable_mode mode);

// The bits of `value` as `components` components of the base type.
nir_def* vtn_bitcast_def(spirv_translation_state& b, nir_def* value, glsl_base_type base, unsigned components);

inline constexpr spv_op vtn_memory_opcodes[] = {
    spv_op::OpConstantSampler,
    spv_op::OpVariable,
    spv_op::OpLoad,
    spv_op::OpStore,
    spv_op::OpCopyMemory,
    spv_op::OpCopyMemorySized,
    spv_op::OpAccessChain,
    spv_op::OpInBoundsAccessChain,
    spv_op::OpPtrAccessChain,
    spv_op::OpInBoundsPtrAccessChain,
    spv_op::OpArrayLength,
    spv_op::OpGenericPtrMemSemantics,
    spv_op::OpConvertPtrToU,
    spv_op::OpConvertUToPtr,
    spv_op::OpGenericCastToPtrExplicit,
    spv_op::OpConvertUToAccelerationStructureKHR,
    spv_op::OpCooperativeMatrixLoadKHR,
    spv_op::OpCooperativeMatrixStoreKHR,
    spv_op::OpSubgroupBlockReadINTEL,
    spv_op::OpSubgroupBlockWriteINTEL,
};
inline constexpr vtn_body_family vtn_memory_body_family{vtn_handle_memory_instruction, vtn_memory_opcodes};

}  // namespace brelind
