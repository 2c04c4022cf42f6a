// Cooperative matrices: matrices spread over the invocations of a scope. Each matrix value lives in a
// function-temporary variable of the matrix type, which the cooperative-matrix intrinsics read and write by deref.
#pragma once

#include <span>

#include "compiler/spirv/module/dispatch.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/types.h"

namespace brelind {

// Fills the type of an OpTypeCooperativeMatrixKHR.
void vtn_cmat_type_create(spirv_translation_state& b, vtn_type* type, vtn_words w);

// A new function-temporary variable of the matrix type, named for the operation, and its deref at the cursor.
nir_deref_instr* vtn_cmat_temp_deref(spirv_translation_state& b, const glsl_type* type, const char* name);

// Multiply-add, length and bitcasts to a matrix; loads and stores are memory instructions.
void vtn_emit_cmat_op(spirv_translation_state& b, spv_op opcode, vtn_words w);
// Arithmetic whose result is a matrix: conversions and negations, the four operations of two matrices, and a matrix
// times a scalar.
void vtn_emit_cmat_alu(spirv_translation_state& b, spv_op opcode, vtn_words w);

// A value held in the matrix variable of `temp`.
vtn_ssa_value* vtn_cmat_value_in(spirv_translation_state& b, nir_deref_instr* temp);
// A new matrix of the type with every element `scalar`, in a temporary of the name.
vtn_ssa_value* vtn_cmat_construct(spirv_translation_state& b, const glsl_type* type, nir_def* scalar, const char* name);
// OpCompositeExtract and OpCompositeInsert on a matrix, which take exactly one index.
vtn_ssa_value* vtn_cmat_extract_element(spirv_translation_state& b, vtn_ssa_value* matrix,
                                        std::span<const uint32_t> indices);
vtn_ssa_value* vtn_cmat_insert_element(spirv_translation_state& b, vtn_ssa_value* matrix, vtn_ssa_value* object,
                                       std::span<const uint32_t> indices);

inline constexpr spv_op vtn_cmat_opcodes[] = {spv_op::OpCooperativeMatrixMulAddKHR,
                                              spv_op::OpCooperativeMatrixLengthKHR};
inline constexpr vtn_body_family vtn_cmat_body_family{vtn_emit_cmat_op, vtn_cmat_opcodes};

}  // namespace brelind
