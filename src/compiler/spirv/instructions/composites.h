// The instructions that take vectors and composites apart and put them together. Vectors and scalars become NIR
// instructions; arrays, structs and matrices are handled on the value trees without emitting code.
#pragma once

#include "compiler/spirv/module/dispatch.h"

namespace brelind {

void vtn_emit_composite_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

// A tree of new nodes of the same types; leaves keep their NIR values.
vtn_ssa_value* vtn_ssa_value_deep_copy(spirv_translation_state& b, const vtn_ssa_value* value);

inline constexpr spv_op vtn_composite_opcodes[] = {
    spv_op::OpVectorExtractDynamic,
    spv_op::OpVectorInsertDynamic,
    spv_op::OpVectorShuffle,
    spv_op::OpCompositeConstruct,
    spv_op::OpCompositeConstructReplicateEXT,
    spv_op::OpCompositeExtract,
    spv_op::OpCompositeInsert,
    spv_op::OpCopyObject,
    spv_op::OpExpectKHR,
    spv_op::OpCopyLogical,
};
inline constexpr vtn_body_family vtn_composite_body_family{vtn_emit_composite_op, vtn_composite_opcodes};

}  // namespace brelind
