// The ALU instructions of function bodies: arithmetic, logic, comparisons, conversions, bit operations and
// derivatives, with the decorations that change how they are built (exactness, float controls, no-wrap, relaxed
// precision, rounding). The extended instruction sets share the decoration handling and the relaxed precision.
#pragma once

#include "compiler/nir/core/enums.h"
#include "compiler/spirv/module/dispatch.h"

namespace brelind {

void vtn_emit_alu_op(spirv_translation_state& b, spv_op opcode, vtn_words w);

// The NIR rounding mode of a SPIR-V FPRoundingMode; RTP and RTN only in kernels.
nir_rounding_mode vtn_spirv_rounding_to_nir(spirv_translation_state& b, spv_fp_rounding_mode mode);

// The builder's float-controls mask from the shader's modes and the value's FPFastMathMode.
void vtn_apply_fp_fast_math(spirv_translation_state& b, vtn_value* value);
// Makes the builder exact when the value is decorated NoContraction.
void vtn_apply_no_contraction(spirv_translation_state& b, vtn_value* value);
bool vtn_has_relaxed_precision(spirv_translation_state& b, vtn_value* value);

// Relaxed precision: an operand is computed in 16 bits and the result widened back.
nir_def* vtn_relaxed_narrow_def(spirv_translation_state& b, glsl_base_type base, nir_def* def);
vtn_ssa_value* vtn_relaxed_narrow_value(spirv_translation_state& b, vtn_ssa_value* value);
vtn_ssa_value* vtn_relaxed_widen_value(spirv_translation_state& b, vtn_ssa_value* value);

// A dot product chosen by the component count.
nir_def* vtn_fdot(spirv_translation_state& b, nir_def* x, nir_def* y);

inline constexpr spv_op vtn_alu_opcodes[] = {
    spv_op::OpTranspose,
    spv_op::OpConvertFToU,
    spv_op::OpConvertFToS,
    spv_op::OpConvertSToF,
    spv_op::OpConvertUToF,
    spv_op::OpUConvert,
    spv_op::OpSConvert,
    spv_op::OpFConvert,
    spv_op::OpQuantizeToF16,
    spv_op::OpSatConvertSToU,
    spv_op::OpSatConvertUToS,
    spv_op::OpPtrCastToGeneric,
    spv_op::OpGenericCastToPtr,
    spv_op::OpSNegate,
    spv_op::OpFNegate,
    spv_op::OpIAdd,
    spv_op::OpFAdd,
    spv_op::OpISub,
    spv_op::OpFSub,
    spv_op::OpIMul,
    spv_op::OpFMul,
    spv_op::OpUDiv,
    spv_op::OpSDiv,
    spv_op::OpFDiv,
    spv_op::OpUMod,
    spv_op::OpSRem,
    spv_op::OpSMod,
    spv_op::OpFRem,
    spv_op::OpFMod,
    spv_op::OpVectorTimesScalar,
    spv_op::OpMatrixTimesScalar,
    spv_op::OpVectorTimesMatrix,
    spv_op::OpMatrixTimesVector,
    spv_op::OpMatrixTimesMatrix,
    spv_op::OpOuterProduct,
    spv_op::OpDot,
    spv_op::OpIAddCarry,
    spv_op::OpISubBorrow,
    spv_op::OpUMulExtended,
    spv_op::OpSMulExtended,
    spv_op::OpAny,
    spv_op::OpAll,
    spv_op::OpIsNan,
    spv_op::OpIsInf,
    spv_op::OpIsFinite,
    spv_op::OpIsNormal,
    spv_op::OpSignBitSet,
    spv_op::OpLessOrGreater,
    spv_op::OpOrdered,
    spv_op::OpUnordered,
    spv_op::OpLogicalEqual,
    spv_op::OpLogicalNotEqual,
    spv_op::OpLogicalOr,
    spv_op::OpLogicalAnd,
    spv_op::OpLogicalNot,
    spv_op::OpIEqual,
    spv_op::OpINotEqual,
    spv_op::OpUGreaterThan,
    spv_op::OpSGreaterThan,
    spv_op::OpUGreaterThanEqual,
    spv_op::OpSGreaterThanEqual,
    spv_op::OpULessThan,
    spv_op::OpSLessThan,
    spv_op::OpULessThanEqual,
    spv_op::OpSLessThanEqual,
    spv_op::OpFOrdEqual,
    spv_op::OpFUnordEqual,
    spv_op::OpFOrdNotEqual,
    spv_op::OpFUnordNotEqual,
    spv_op::OpFOrdLessThan,
    spv_op::OpFUnordLessThan,
    spv_op::OpFOrdGreaterThan,
    spv_op::OpFUnordGreaterThan,
    spv_op::OpFOrdLessThanEqual,
    spv_op::OpFUnordLessThanEqual,
    spv_op::OpFOrdGreaterThanEqual,
    spv_op::OpFUnordGreaterThanEqual,
    spv_op::OpShiftRightLogical,
    spv_op::OpShiftRightArithmetic,
    spv_op::OpShiftLeftLogical,
    spv_op::OpBitwiseOr,
    spv_op::OpBitwiseXor,
    spv_op::OpBitwiseAnd,
    spv_op::OpNot,
    spv_op::OpBitFieldInsert,
    spv_op::OpBitFieldSExtract,
    spv_op::OpBitFieldUExtract,
    spv_op::OpBitReverse,
    spv_op::OpBitCount,
    spv_op::OpDPdx,
    spv_op::OpDPdy,
    spv_op::OpFwidth,
    spv_op::OpDPdxFine,
    spv_op::OpDPdyFine,
    spv_op::OpFwidthFine,
    spv_op::OpDPdxCoarse,
    spv_op::OpDPdyCoarse,
    spv_op::OpFwidthCoarse,
    spv_op::OpUCountLeadingZerosINTEL,
    spv_op::OpUCountTrailingZerosINTEL,
    spv_op::OpAbsISubINTEL,
    spv_op::OpAbsUSubINTEL,
    spv_op::OpIAddSatINTEL,
    spv_op::OpUAddSatINTEL,
    spv_op::OpIAverageINTEL,
    spv_op::OpUAverageINTEL,
    spv_op::OpIAverageRoundedINTEL,
    spv_op::OpUAverageRoundedINTEL,
    spv_op::OpISubSatINTEL,
    spv_op::OpUSubSatINTEL,
    spv_op::OpIMul32x16INTEL,
    spv_op::OpUMul32x16INTEL,
};
inline constexpr vtn_body_family vtn_alu_body_family{vtn_emit_alu_op, vtn_alu_opcodes};

}  // namespace brelind
