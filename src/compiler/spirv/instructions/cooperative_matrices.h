// Cooperative matrices: matrices spread over the invocations of a scope. Each matrix value lives in a
// function-temporary variable of the matrix type, which the cooperative-matrix intrinsics read and write by deref.
#pragma once

#include "compiler/spirv/module/dispatch.h"
#include "compiler/spirv/types/types.h"

namespace brelind {

// Fills the type of an OpTypeCooperativeMatrixKHR.
void vtn_cmat_type_create(spirv_translation_state& b, vtn_type* type, vtn_words w);

// A new function-temporary variable of the matrix type, named for the operation, and its deref at the cursor.
nir_deref_instr* vtn_cmat_temp_deref(spirv_translation_state& b, const glsl_type* type, const char* name);

// Multiply-add and length; loads and stores are memory instructions.
void vtn_emit_cmat_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

inline constexpr spv_op vtn_cmat_opcodes[] = {spv_op::OpCooperativeMatrixMulAddKHR,
                                              spv_op::OpCooperativeMatrixLengthKHR};
inline constexpr vtn_body_family vtn_cmat_body_family{vtn_emit_cmat_op, vtn_cmat_opcodes};

}  // namespace brelind
