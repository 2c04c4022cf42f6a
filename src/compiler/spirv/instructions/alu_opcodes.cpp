/*
 * Translates a SPIR-V ALU opcode into the NIR opcode that computes it, with flags that tell the
 * caller whether to exchange the first two operands and whether the instruction must be exact.
 * Plain conversions are answered first, from a small table of type kinds completed with the bit
 * sizes of the call. Other opcodes are found by binary search in a table that is sorted at compile
 * time. The tables are constant, so lookups share no mutable state and may come in any order. An
 * opcode that neither path resolves fails the translation.
 */
#include "compiler/spirv/instructions/alu_opcodes.h"

#include <algorithm>
#include <array>

namespace brelind {
namespace {

// Both flags default to false, so a row spells them out only when needed. Because swap precedes
// exact, a row that is exact but not swapped must write false first, as OpFOrdEqual does.
struct row {
  spv_op opcode;
  nir_op op;
  bool swap = false;
  bool exact = false;
};

// Ordering comparisons are expressed only as less-than and greater-or-equal, so the other two
// directions swap: a > b becomes ult(b, a) and a <= b becomes uge(b, a). Rows may stand in any
// order, but an opcode may appear only once, since the lookup returns a single row.
constexpr row rows[] = {
    {spv_op::OpQuantizeToF16, nir_op_fquantize2f16},
    {spv_op::OpPtrCastToGeneric, nir_op_mov},
    {spv_op::OpGenericCastToPtr, nir_op_mov},
    {spv_op::OpSNegate, nir_op_ineg},
    {spv_op::OpFNegate, nir_op_fneg},
    {spv_op::OpIAdd, nir_op_iadd},
    {spv_op::OpFAdd, nir_op_fadd},
    {spv_op::OpISub, nir_op_isub},
    {spv_op::OpFSub, nir_op_fsub},
    {spv_op::OpIMul, nir_op_imul},
    {spv_op::OpFMul, nir_op_fmul},
    {spv_op::OpUDiv, nir_op_udiv},
    {spv_op::OpSDiv, nir_op_idiv},
    {spv_op::OpFDiv, nir_op_fdiv},
    {spv_op::OpUMod, nir_op_umod},
    {spv_op::OpSRem, nir_op_irem},
    {spv_op::OpSMod, nir_op_imod},
    {spv_op::OpFRem, nir_op_frem},
    {spv_op::OpFMod, nir_op_fmod},
    {spv_op::OpIsFinite, nir_op_fisfinite},
    {spv_op::OpIsNormal, nir_op_fisnormal},
    {spv_op::OpLogicalEqual, nir_op_ieq},
    {spv_op::OpIEqual, nir_op_ieq},
    {spv_op::OpLogicalNotEqual, nir_op_ine},
    {spv_op::OpINotEqual, nir_op_ine},
    {spv_op::OpLogicalOr, nir_op_ior},
    {spv_op::OpBitwiseOr, nir_op_ior},
    {spv_op::OpLogicalAnd, nir_op_iand},
    {spv_op::OpBitwiseAnd, nir_op_iand},
    {spv_op::OpLogicalNot, nir_op_inot},
    {spv_op::OpNot, nir_op_inot},
    {spv_op::OpBitwiseXor, nir_op_ixor},
    {spv_op::OpSelect, nir_op_bcsel},
    {spv_op::OpULessThan, nir_op_ult},
    {spv_op::OpUGreaterThan, nir_op_ult, true},
    {spv_op::OpSLessThan, nir_op_ilt},
    {spv_op::OpSGreaterThan, nir_op_ilt, true},
    {spv_op::OpUGreaterThanEqual, nir_op_uge},
    {spv_op::OpULessThanEqual, nir_op_uge, true},
    {spv_op::OpSGreaterThanEqual, nir_op_ige},
    {spv_op::OpSLessThanEqual, nir_op_ige, true},
    {spv_op::OpFOrdEqual, nir_op_feq, false, true},
    {spv_op::OpFUnordEqual, nir_op_feq, false, true},
    {spv_op::OpFOrdNotEqual, nir_op_fneu, false, true},
    {spv_op::OpFUnordNotEqual, nir_op_fneu, false, true},
    {spv_op::OpLessOrGreater, nir_op_fneu, false, true},
    {spv_op::OpFOrdLessThan, nir_op_flt, false, true},
    {spv_op::OpFUnordLessThan, nir_op_flt, false, true},
    {spv_op::OpFOrdGreaterThan, nir_op_flt, true, true},
    {spv_op::OpFUnordGreaterThan, nir_op_flt, true, true},
    {spv_op::OpFOrdGreaterThanEqual, nir_op_fge, false, true},
    {spv_op::OpFUnordGreaterThanEqual, nir_op_fge, false, true},
    {spv_op::OpFOrdLessThanEqual, nir_op_fge, true, true},
    {spv_op::OpFUnordLessThanEqual, nir_op_fge, true, true},
    {spv_op::OpShiftRightLogical, nir_op_ushr},
    {spv_op::OpShiftRightArithmetic, nir_op_ishr},
    {spv_op::OpShiftLeftLogical, nir_op_ishl},
    {spv_op::OpBitFieldInsert, nir_op_bitfield_insert},
    {spv_op::OpBitFieldSExtract, nir_op_ibitfield_extract},
    {spv_op::OpBitFieldUExtract, nir_op_ubitfield_extract},
    {spv_op::OpBitReverse, nir_op_bitfield_reverse},
    {spv_op::OpUCountLeadingZerosINTEL, nir_op_uclz},
    {spv_op::OpAbsISubINTEL, nir_op_uabs_isub},
    {spv_op::OpAbsUSubINTEL, nir_op_uabs_usub},
    {spv_op::OpIAddSatINTEL, nir_op_iadd_sat},
    {spv_op::OpUAddSatINTEL, nir_op_uadd_sat},
    {spv_op::OpISubSatINTEL, nir_op_isub_sat},
    {spv_op::OpUSubSatINTEL, nir_op_usub_sat},
    {spv_op::OpIAverageINTEL, nir_op_ihadd},
    {spv_op::OpUAverageINTEL, nir_op_uhadd},
    {spv_op::OpIAverageRoundedINTEL, nir_op_irhadd},
    {spv_op::OpUAverageRoundedINTEL, nir_op_urhadd},
    {spv_op::OpIMul32x16INTEL, nir_op_imul_32x16},
    {spv_op::OpUMul32x16INTEL, nir_op_umul_32x16},
};

// Sorting a copy lets the table above stay grouped by meaning. The sort key must remain the member
// that the binary search below compares.
constexpr auto sorted_rows = [] {
  std::array<row, std::size(rows)> sorted;
  std::ranges::copy(rows, sorted.begin());
  std::ranges::sort(sorted, {}, &row::opcode);
  return sorted;
}();

// The kinds carry no bit size; the lookup adds it. The two saturating entries serve callers that
// ask for the kinds, not the opcode mapping.
constexpr vtn_conversion_kinds conversions[] = {
    {spv_op::OpConvertFToU, nir_type_float, nir_type_uint, false},
    {spv_op::OpConvertFToS, nir_type_float, nir_type_int, false},
    {spv_op::OpConvertSToF, nir_type_int, nir_type_float, false},
    {spv_op::OpConvertUToF, nir_type_uint, nir_type_float, false},
    {spv_op::OpUConvert, nir_type_uint, nir_type_uint, false},
    {spv_op::OpSConvert, nir_type_int, nir_type_int, false},
    {spv_op::OpFConvert, nir_type_float, nir_type_float, false},
    {spv_op::OpSatConvertSToU, nir_type_int, nir_type_uint, true},
    {spv_op::OpSatConvertUToS, nir_type_uint, nir_type_int, true},
};

}  // namespace

// The result points into the constant table, so it stays valid and nobody frees it.
const vtn_conversion_kinds* vtn_conversion_kinds_of(spv_op opcode) {
  for (const vtn_conversion_kinds& c : conversions)
    if (c.opcode == opcode) return &c;
  return nullptr;
}

vtn_alu_mapping vtn_spirv_op_to_nir_alu_op(spirv_translation_state& b, spv_op opcode, unsigned src_bit_size,
                                           unsigned dst_bit_size) {
  // The size is ORed into the kind: OpConvertSToF from 32 to 16 bits asks for int32 to float16.
  // Swap and exact stay false. A saturating conversion skips this branch and, having no row, fails
  // below.
  if (const vtn_conversion_kinds* c = vtn_conversion_kinds_of(opcode); c && !c->saturating)
    return {nir_conversion_opcode_for_types(nir_alu_type(c->source | src_bit_size),
                                            nir_alu_type(c->result | dst_bit_size))};
  // The search yields the first row not below the opcode, which can be the end or a neighbouring
  // opcode. The end must be tested before the row is read.
  const auto found = std::ranges::lower_bound(sorted_rows, opcode, {}, &row::opcode);
  vtn_fail_if(b, found == sorted_rows.end() || found->opcode != opcode, "No NIR equivalent: %u", unsigned(opcode));
  return {found->op, found->swap, found->exact};
}

}  // namespace brelind
