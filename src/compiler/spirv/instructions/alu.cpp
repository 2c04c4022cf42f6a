// The ALU instructions of function bodies.
#include "compiler/spirv/instructions/alu.h"

#include <array>
#include <limits>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/instructions/alu_opcodes.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/instructions/matrix_ops.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

using O = spv_op;
using M = spv_fp_fast_math_mode;

// The mask of the builder's float controls that the shader's float modes set.
constexpr uint32_t float_controls_mask = 0x1ff;
// An FPFastMathMode decoration names no float size, so each of these three masks joins the 16-,
// 32- and 64-bit flags of one property and vtn_apply_fp_fast_math sets them together.
constexpr uint32_t preserve_signed_zeros =
    FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP16 | FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP32 | FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP64;
constexpr uint32_t preserve_infinities =
    FLOAT_MODE_INF_PRESERVE_FP16 | FLOAT_MODE_INF_PRESERVE_FP32 | FLOAT_MODE_INF_PRESERVE_FP64;
constexpr uint32_t preserve_nans =
    FLOAT_MODE_NAN_PRESERVE_FP16 | FLOAT_MODE_NAN_PRESERVE_FP32 | FLOAT_MODE_NAN_PRESERVE_FP64;

// The most operands that an ALU instruction has: OpBitFieldInsert's four.
constexpr unsigned max_alu_operands = 4;

bool has(uint32_t mask, M bit) { return mask & uint32_t(bit); }

// Visits the decorations on the value itself. Member -1 marks these; a decoration on a struct
// member carries the member's index and is passed over.
template <typename Callback>
void walk_own_decorations(spirv_translation_state& b, vtn_value* value, Callback&& callback) {
  vtn_walk_decorations(b, value, [&](int member, const vtn_decoration& d) {
    if (member != -1) return;
    callback(spv_decoration(d.decoration), d);
  });
}

// Reads the first operand of a decoration. An empty operand list fails the translation, so callers
// can use the result unchecked.
uint32_t operand_of(spirv_translation_state& b, const vtn_decoration& d) {
  vtn_fail_if(b, d.operands.empty(), "%s is missing an operand", spirv_name_decoration(spv_decoration(d.decoration)));
  return d.operands[0];
}

// Builds a conversion from the base types that the opcode implies, joined with the bit sizes of
// the source and the result: a float base with 16 bits gives nir_type_float16. The opcode must be
// one that vtn_conversion_kinds_of knows, since the pointer is used unchecked; emit_vector_op
// tests that before it calls.
nir_def* emit_conversion(spirv_translation_state& b, vtn_value* result, spv_op opcode, nir_def* source,
                         unsigned result_bits) {
  nir_builder& nb = b.nb;
  const vtn_conversion_kinds* kinds = vtn_conversion_kinds_of(opcode);
  const auto src_type = nir_alu_type(kinds->source | source->bit_size);
  const auto dest_type = nir_alu_type(kinds->result | result_bits);

  nir_rounding_mode rounding = nir_rounding_mode_undef;
  // These two opcodes saturate by definition, while other conversions do so only with the
  // SaturatedConversion decoration.
  bool saturate = opcode == O::OpSatConvertSToU || opcode == O::OpSatConvertUToS;
  walk_own_decorations(b, result, [&](spv_decoration d, const vtn_decoration& dec) {
    if (d == spv_decoration::SaturatedConversion) {
      vtn_fail_if(b, !vtn_is_kernel(b), "Saturated conversions are only allowed in kernels");
      saturate = true;
    } else if (d == spv_decoration::FPRoundingMode) {
      rounding = vtn_spirv_rounding_to_nir(b, spv_fp_rounding_mode(operand_of(b, dec)));
    }
  });
  // nir_type_convert takes no saturation argument, so a kernel conversion that saturates or names
  // a rounding mode becomes one convert_alu_types that carries both. A kernel conversion with
  // neither falls through to the plain path.
  if (vtn_is_kernel(b) && (rounding != nir_rounding_mode_undef || saturate)) {
    return nb.convert_alu_types(source, {.components = source->num_components,
                                         .bit_size = result_bits,
                                         .dest_type = dest_type,
                                         .rounding_mode = rounding,
                                         .saturate = saturate,
                                         .src_type = src_type});
  }
  // Outside kernels an explicit rounding mode passes only when the result is a 16-bit float: RTZ
  // on a 32-bit to 16-bit float conversion is accepted, but on a 64-bit to 32-bit one it fails the
  // translation.
  vtn_fail_if(b, !vtn_is_kernel(b) && rounding != nir_rounding_mode_undef && dest_type != nir_type_float16,
              "Rounding modes are only allowed on conversions to 16-bit float types");
  return nir_type_convert(nb, source, src_type, dest_type, rounding);
}

// Marks an instruction that is already built. A def whose parent is not an ALU instruction has
// nowhere to hold the flags, so it is left as it is.
void apply_no_wrap(spirv_translation_state& b, vtn_value* result, nir_def* def) {
  nir_alu_instr* alu = def->parent_instr->as<nir_alu_instr>();
  if (!alu) return;
  walk_own_decorations(b, result, [&](spv_decoration d, const vtn_decoration&) {
    if (d == spv_decoration::NoSignedWrap) alu->no_signed_wrap = true;
    if (d == spv_decoration::NoUnsignedWrap) alu->no_unsigned_wrap = true;
  });
}

// A compute shader without a derivative group has no neighbouring invocations to take differences
// with, so the result is a zero of the operand's shape and no derivative instruction is emitted.
nir_def* derivative(spirv_translation_state& b, nir_intrinsic_op op, nir_def* p) {
  nir_builder& nb = b.nb;
  if (b.shader->info.stage == VORL_SHADER_COMPUTE && b.shader->info.derivative_group == DERIVATIVE_GROUP_NONE)
    return nb.imm_zero(p->num_components, p->bit_size);
  return nb.derivative(op, p);
}

// The sum of the absolute derivatives: -3 in x and 2 in y give 5. Both go through derivative(), so
// a compute shader without a derivative group gets zero here too.
nir_def* fwidth(spirv_translation_state& b, nir_intrinsic_op dx, nir_intrinsic_op dy, nir_def* p) {
  return b.nb.fadd(b.nb.fabs(derivative(b, dx, p)), b.nb.fabs(derivative(b, dy, p)));
}

// Relies on the SPIR-V numbering, where the plain, fine and coarse forms of OpDPdx, OpDPdy and
// OpFwidth are consecutive.
bool is_derivative(spv_op opcode) { return opcode >= O::OpDPdx && opcode <= O::OpFwidthCoarse; }

// The instructions whose result is a struct of two members.
void emit_pair(spirv_translation_state& b, spv_op opcode, vtn_ssa_value* dest, nir_def* x, nir_def* y) {
  nir_builder& nb = b.nb;
  // Member 0 receives the low or wrapped result and member 1 the high half, carry or borrow, so
  // the struct must have exactly two members before either is written.
  vtn_fail_if(b, !dest->type->is_struct_or_interface() || dest->elems.size() != 2,
              "glsl_type_is_struct_or_ifc(dest_type)");
  nir_def *low, *high;
  switch (opcode) {
    case O::OpIAddCarry:
      // The sum wraps and the carry is 1 when it does: in 32 bits, 0xffffffff + 2 gives low 1 and
      // carry 1.
      low = nb.iadd(x, y);
      high = nb.uadd_carry(x, y);
      break;
    case O::OpISubBorrow:
      // The borrow is 1 when x is less than y as unsigned numbers: in 32 bits, 1 - 2 gives low
      // 0xffffffff and borrow 1.
      low = nb.isub(x, y);
      high = nb.usub_borrow(x, y);
      break;
    case O::OpUMulExtended:
    case O::OpSMulExtended: {
      const bool is_signed = opcode == O::OpSMulExtended;
      // For 32 bits one widening multiplication yields both halves: unsigned 0x80000000 * 2 is
      // 0x100000000, so low is 0 and high is 1. Signed, the same bits give -0x100000000, so low is
      // 0 and high is 0xffffffff.
      if (x->bit_size == 32) {
        nir_def* product = is_signed ? nb.imul_2x32_64(x, y) : nb.umul_2x32_64(x, y);
        low = nb.unpack_64_2x32_split_x(product);
        high = nb.unpack_64_2x32_split_y(product);
      } else {
        // The low half has the same bits for signed and unsigned operands, so one imul serves both
        // opcodes and only the high half depends on the sign.
        low = nb.imul(x, y);
        high = is_signed ? nb.imul_high(x, y) : nb.umul_high(x, y);
      }
      break;
    }
    default: vtn_abort_translation(b, "Not an instruction with two results");
  }
  for (unsigned i = 0; i < 2; ++i) {
    const glsl_type* member = dest->elems[i]->type;
    nir_def* def = i ? high : low;
    // The member types come from the module and the defs from the operands, so width and component
    // count are compared before the def is stored; a 16-bit sum for a 32-bit member fails here.
    vtn_fail_if(b,
                !glsl_type_is_vector_or_scalar(member) || member->vector_elements != def->num_components ||
                    vtn_glsl_bit_size(member) != def->bit_size,
                "Mismatch between NIR and SPIR-V type.");
    dest->elems[i]->def = def;
  }
}

// Instructions that are a sequence rather than one mapped opcode; null when the opcode takes the generic path.
nir_def* emit_special(spirv_translation_state& b, spv_op opcode, vtn_value* result, std::span<nir_def* const> src,
                      unsigned result_bits) {
  nir_builder& nb = b.nb;
  // Either may be null here. The cases below use them unchecked because vtn_emit_alu_op has
  // already compared the operand count with special_operand_count, so an opcode added to this
  // switch needs an entry there as well.
  nir_def* a = src.size() > 0 ? src[0] : nullptr;
  nir_def* c = src.size() > 1 ? src[1] : nullptr;
  // Builds a sequence with the builder exact. The NaN tests compare a value with itself, and an
  // optimizer free to ignore NaNs could fold them to a constant.
  const auto exact = [&](auto&& build) {
    nir_exact_scope scope(nb);
    return build();
  };
  switch (opcode) {
    case O::OpVectorTimesScalar: return nb.fmul(a, c);
    case O::OpDot: return vtn_fdot(b, a, c);
    // A scalar has no components to reduce, so OpAny and OpAll become a comparison with a
    // constant.
    case O::OpAny: return a->num_components == 1 ? nb.ine(a, nb.imm_bool(false)) : nb.bany(a);
    case O::OpAll: return a->num_components == 1 ? nb.ieq(a, nb.imm_bool(true)) : nb.ball(a);
    // True when the operands are equal or either is NaN. With a = NaN and c = 1, feq is false but
    // fneu(a, a) is true, so the result is true.
    case O::OpFUnordEqual: return exact([&] { return nb.ior(nb.feq(a, c), nb.ior(nb.fneu(a, a), nb.fneu(c, c))); });
    case O::OpFOrdNotEqual:
    // fneu alone is also true for NaN operands; the two self-comparisons take those out, so NaN
    // against 1 gives false.
    case O::OpLessOrGreater: return exact([&] { return nb.iand(nb.fneu(a, c), nb.iand(nb.feq(a, a), nb.feq(c, c))); });
    case O::OpOrdered: return exact([&] { return nb.iand(nb.feq(a, a), nb.feq(c, c)); });
    case O::OpUnordered: return exact([&] { return nb.ior(nb.fneu(a, a), nb.fneu(c, c)); });
    case O::OpFUnordLessThan:
    case O::OpFUnordGreaterThan:
    case O::OpFUnordLessThanEqual:
    case O::OpFUnordGreaterThanEqual: {
      const vtn_alu_mapping mapping = vtn_spirv_op_to_nir_alu_op(b, opcode, a->bit_size, result_bits);
      // The operands are put in the mapping's order first, so that the comparison negated below is
      // the opposite of the one the mapping names, on the same operands. For a less-than without a
      // swap, a = 1 and c = 2 give fge false and so true.
      nir_def* x = mapping.swap ? c : a;
      nir_def* y = mapping.swap ? a : c;
      // Unordered a < b is "not a >= b", which NaNs make true.
      const nir_op opposite = mapping.op == nir_op_flt ? nir_op_fge : nir_op_flt;
      return exact([&] { return nb.inot(nb.alu(opposite, {x, y})); });
    }
    case O::OpIsNan: return exact([&] { return nb.fneu(a, a); });
    // fabs folds negative infinity onto positive infinity, so one integer comparison of the bits
    // covers both. A NaN has a different bit pattern and gives false.
    case O::OpIsInf: return nb.ieq(nb.fabs(a), nb.imm_float(std::numeric_limits<double>::infinity(), a->bit_size));
    // The shift leaves the sign bit alone in bit 0: for 16 bits, 0x8000 >> 15 is 1. The shift
    // count is 32-bit, as NIR shifts take it, while the zero has the operand's size.
    case O::OpSignBitSet: return nb.ine(nb.ushr(a, nb.imm_int(a->bit_size - 1, 32)), nb.imm_int(0, a->bit_size));
    // NIR counts bits into a 32-bit value whatever the operand's size, so the count is converted
    // to the width of the result type.
    case O::OpBitCount: return nb.u2u(nb.bit_count(a), result_bits);
    // find_lsb gives -1 for zero, which is the largest unsigned number, so umin turns it into 32.
    // An input of 8 keeps its 3.
    case O::OpUCountTrailingZerosINTEL: return nb.umin(nb.find_lsb(a), nb.imm_int(32, 32));
    case O::OpDPdx: return derivative(b, nir_intrinsic_ddx, a);
    case O::OpDPdy: return derivative(b, nir_intrinsic_ddy, a);
    case O::OpDPdxFine: return derivative(b, nir_intrinsic_ddx_fine, a);
    case O::OpDPdyFine: return derivative(b, nir_intrinsic_ddy_fine, a);
    case O::OpDPdxCoarse: return derivative(b, nir_intrinsic_ddx_coarse, a);
    case O::OpDPdyCoarse: return derivative(b, nir_intrinsic_ddy_coarse, a);
    case O::OpFwidth: return fwidth(b, nir_intrinsic_ddx, nir_intrinsic_ddy, a);
    case O::OpFwidthFine: return fwidth(b, nir_intrinsic_ddx_fine, nir_intrinsic_ddy_fine, a);
    case O::OpFwidthCoarse: return fwidth(b, nir_intrinsic_ddx_coarse, nir_intrinsic_ddy_coarse, a);
    default: return nullptr;
  }
}

// Operands of shifts and bit-field instructions whose NIR input has a fixed size become 32-bit.
void fix_operand_sizes(nir_builder& nb, nir_op op, std::span<nir_def*> src) {
  const nir_op_info& info = nir_op_infos[op];
  for (unsigned i = 0; i < info.num_inputs && i < src.size(); ++i) {
    const unsigned fixed = nir_alu_type_size(info.input_types[i]);
    // An input size of 0 means open, and such operands stay as they are. A 16-bit shift count is
    // zero-extended to 32 bits and a 64-bit one is truncated.
    if (fixed && src[i]->bit_size != fixed) src[i] = nb.u2u(src[i], 32);
  }
}

// Operands of the same open size must agree, and those of a fixed size must have it.
void check_operand_sizes(spirv_translation_state& b, spv_op opcode, nir_op op, std::span<nir_def* const> src) {
  // The first input of open size sets the size for the later open ones: an iadd of a 32-bit and a
  // 16-bit operand expects 32 twice and fails on the second. The loop runs over the operation's
  // inputs, so `src` must hold that many, which emit_vector_op checks first. One-bit operands,
  // Booleans, are refused for float inputs.
  const nir_op_info& info = nir_op_infos[op];
  unsigned open_size = 0;
  for (unsigned i = 0; i < info.num_inputs; ++i) {
    const unsigned fixed = nir_alu_type_size(info.input_types[i]);
    const unsigned expected = fixed ? fixed : (open_size ? open_size : src[i]->bit_size);
    if (!fixed) open_size = expected;
    const bool float_input = nir_alu_type_base(info.input_types[i]) == nir_type_float;
    vtn_fail_if(b, src[i]->bit_size != expected || (float_input && src[i]->bit_size == 1),
                "The operands of %s do not have the sizes of its operation", spirv_name_op(opcode));
  }
}

// SPIR-V lets the shift amount, offset and count of these differ in width from the value they act
// on, so they are adapted by fix_operand_sizes. For other opcodes a size mismatch stays an error.
bool is_shift_or_bitfield(spv_op opcode) {
  switch (opcode) {
    case O::OpShiftRightLogical:
    case O::OpShiftRightArithmetic:
    case O::OpShiftLeftLogical:
    case O::OpBitFieldInsert:
    case O::OpBitFieldSExtract:
    case O::OpBitFieldUExtract: return true;
    default: return false;
  }
}

// On other opcodes the no-wrap decorations have no effect here.
bool honours_no_wrap(spv_op opcode) {
  return opcode == O::OpSNegate || opcode == O::OpIAdd || opcode == O::OpISub || opcode == O::OpIMul ||
         opcode == O::OpShiftLeftLogical;
}

// Tries conversions first, then the sequences of emit_special, and only then the one-to-one table,
// so an opcode with a sequence does not reach the table's generic emission. `src` is the caller's
// array and may be reordered and resized in place.
nir_def* emit_vector_op(spirv_translation_state& b, spv_op opcode, vtn_value* result, vtn_ssa_value* dest,
                        std::span<nir_def*> src) {
  nir_builder& nb = b.nb;
  const unsigned result_bits = dest->type->is_struct_or_interface() ? 0 : vtn_glsl_bit_size(dest->type);
  if (vtn_conversion_kinds_of(opcode)) return emit_conversion(b, result, opcode, src[0], result_bits);
  if (nir_def* def = emit_special(b, opcode, result, src, result_bits)) return def;

  const vtn_alu_mapping mapping = vtn_spirv_op_to_nir_alu_op(b, opcode, src[0]->bit_size, result_bits);
  vtn_fail_if(b, src.size() != nir_op_infos[mapping.op].num_inputs, "%s takes %u operands", spirv_name_op(opcode),
              unsigned(nir_op_infos[mapping.op].num_inputs));
  // The swap comes before the size steps because both of them match operands to the NIR
  // operation's inputs by position.
  if (mapping.swap) std::swap(src[0], src[1]);
  if (is_shift_or_bitfield(opcode)) fix_operand_sizes(nb, mapping.op, src);
  check_operand_sizes(b, opcode, mapping.op, src);
  nir_def* def;
  {
    // The mapping can only raise exactness. Restoring the old value keeps what the instruction's
    // decorations asked for and does not leak the mapping's demand into later instructions.
    const bool was_exact = nb.exact;
    if (mapping.exact) nb.exact = true;
    def = nb.alu(mapping.op, nir_list_arg<nir_operand>(std::vector<nir_operand>(src.begin(), src.end())));
    nb.exact = was_exact;
  }
  if (honours_no_wrap(opcode)) apply_no_wrap(b, result, def);
  return def;
}

// The operand count of the instructions that do not take the generic path; 0 for those that do.
unsigned special_operand_count(spv_op opcode) {
  if (is_derivative(opcode)) return 1;
  if (vtn_conversion_kinds_of(opcode)) return 1;
  switch (opcode) {
    case O::OpAny:
    case O::OpAll:
    case O::OpIsNan:
    case O::OpIsInf:
    case O::OpSignBitSet:
    case O::OpBitCount:
    case O::OpUCountTrailingZerosINTEL:
    case O::OpTranspose: return 1;
    case O::OpVectorTimesScalar:
    case O::OpMatrixTimesScalar:
    case O::OpVectorTimesMatrix:
    case O::OpMatrixTimesVector:
    case O::OpMatrixTimesMatrix:
    case O::OpOuterProduct:
    case O::OpDot:
    case O::OpIAddCarry:
    case O::OpISubBorrow:
    case O::OpUMulExtended:
    case O::OpSMulExtended:
    case O::OpFUnordEqual:
    case O::OpFOrdNotEqual:
    case O::OpLessOrGreater:
    case O::OpOrdered:
    case O::OpUnordered:
    case O::OpFUnordLessThan:
    case O::OpFUnordGreaterThan:
    case O::OpFUnordLessThanEqual:
    case O::OpFUnordGreaterThanEqual: return 2;
    default: return 0;
  }
}

// The instructions with rules of their own take operands of one size, Booleans only where they test them.
void check_special_operands(spirv_translation_state& b, spv_op opcode, std::span<nir_def* const> src) {
  // Booleans are 1-bit defs, so OpAny of a 32-bit operand fails, as does OpBitCount of a Boolean.
  // Comparing with the first operand rejects OpDot of a 32-bit and a 16-bit vector.
  const bool on_booleans = opcode == O::OpAny || opcode == O::OpAll;
  for (nir_def* def : src)
    vtn_fail_if(b, (def->bit_size == 1) != on_booleans || def->bit_size != src[0]->bit_size,
                "The operands of %s do not have the sizes of its operation", spirv_name_op(opcode));
}

bool is_pair_opcode(spv_op opcode) {
  return opcode == O::OpIAddCarry || opcode == O::OpISubBorrow || opcode == O::OpUMulExtended ||
         opcode == O::OpSMulExtended;
}

}  // namespace

// Round-to-even and round-to-zero are accepted in all shaders, the two directed modes in kernels
// only.
nir_rounding_mode vtn_spirv_rounding_to_nir(spirv_translation_state& b, spv_fp_rounding_mode mode) {
  switch (mode) {
    case spv_fp_rounding_mode::RTE: return nir_rounding_mode_rtne;
    case spv_fp_rounding_mode::RTZ: return nir_rounding_mode_rtz;
    case spv_fp_rounding_mode::RTP:
      vtn_fail_if(b, !vtn_is_kernel(b), "FPRoundingModeRTP is only supported in kernels");
      return nir_rounding_mode_ru;
    case spv_fp_rounding_mode::RTN:
      vtn_fail_if(b, !vtn_is_kernel(b), "FPRoundingModeRTN is only supported in kernels");
      return nir_rounding_mode_rd;
  }
  // Reached when the decoration's operand, which is cast to the enum unchecked, is none of the
  // four modes.
  vtn_abort_translation(b, "Unsupported rounding mode: %s", spirv_name_fp_rounding_mode(mode));
}

// Sets the builder's float state for the instructions that follow. Despite the field's name, a set
// bit in fp_fast_math is a property to preserve, not a freedom. It starts from the shader's
// execution modes, and a decoration then replaces that default. `exact` is only raised here, so
// the caller must reset it.
void vtn_apply_fp_fast_math(spirv_translation_state& b, vtn_value* value) {
  nir_builder& nb = b.nb;
  nb.fp_fast_math = b.shader->info.float_controls_execution_mode & float_controls_mask;
  vtn_walk_decorations(b, value, [&](int member, const vtn_decoration& d) {
    if (d.decoration != uint32_t(spv_decoration::FPFastMathMode)) return;
    vtn_fail_if(b, member != -1, "dec->scope == VTN_DEC_DECORATION");
    const uint32_t mask = operand_of(b, d);
    // The result may be rearranged only if all four freedoms are granted; lacking any one makes
    // the instruction exact.
    if (!(has(mask, M::AllowRecip) && has(mask, M::AllowContract) && has(mask, M::AllowReassoc) &&
          has(mask, M::AllowTransform)))
      nb.exact = true;
    uint32_t controls = 0;
    // The decoration grants freedoms while the builder stores restrictions, so each absent bit
    // becomes a preserve mask. A mask with just NotNaN and NSZ leaves preserve_infinities; a mask
    // of 0 sets all three groups.
    if (!has(mask, M::NSZ)) controls |= preserve_signed_zeros;
    if (!has(mask, M::NotNaN)) controls |= preserve_nans;
    if (!has(mask, M::NotInf)) controls |= preserve_infinities;
    nb.fp_fast_math = controls;
  });
}

// Like vtn_apply_fp_fast_math this only raises `exact`, so the two can run in either order, but
// the caller has to restore the flag afterwards.
void vtn_apply_no_contraction(spirv_translation_state& b, vtn_value* value) {
  vtn_walk_decorations(b, value, [&](int member, const vtn_decoration& d) {
    if (d.decoration != uint32_t(spv_decoration::NoContraction)) return;
    vtn_fail_if(b, member != -1, "dec->scope == VTN_DEC_DECORATION");
    b.nb.exact = true;
  });
}

bool vtn_has_relaxed_precision(spirv_translation_state& b, vtn_value* value) {
  bool relaxed = false;
  walk_own_decorations(b, value, [&](spv_decoration d, const vtn_decoration&) {
    if (d == spv_decoration::RelaxedPrecision) relaxed = true;
  });
  return relaxed;
}

// Uses NIR's medium-precision conversions to 16 bits. Defs that are already 16-bit, and bases that
// are neither float nor integer, such as Booleans, come back unchanged.
nir_def* vtn_relaxed_narrow_def(spirv_translation_state& b, glsl_base_type base, nir_def* def) {
  if (def->bit_size == 16) return def;
  if (glsl_base_type_is_float(base)) return b.nb.f2fmp(def);
  if (glsl_base_type_is_signed_integer(base) || glsl_base_type_is_unsigned_integer(base)) return b.nb.i2imp(def);
  return def;
}

// Fills a new value rather than changing the operand, which other instructions may still read at
// full precision. The copy keeps the original type although its defs are now 16-bit, so type and
// def disagree until the result is widened.
vtn_ssa_value* vtn_relaxed_narrow_value(spirv_translation_state& b, vtn_ssa_value* value) {
  if (value->is_variable) return value;  // a matrix in a variable keeps its precision
  vtn_ssa_value* narrowed = vtn_ssa_value_create(b, value->type);
  const glsl_base_type base = value->type->base_type;
  if (glsl_type_is_vector_or_scalar(value->type)) {
    narrowed->def = vtn_relaxed_narrow_def(b, base, value->def);
  } else {
    for (size_t i = 0; i < value->elems.size(); ++i)
      narrowed->elems[i]->def = vtn_relaxed_narrow_def(b, base, value->elems[i]->def);
  }
  // The transposed form is narrowed too, so that code using it in place of the matrix does not mix
  // 16-bit and 32-bit operands.
  if (value->transposed) narrowed->transposed = vtn_relaxed_narrow_value(b, value->transposed);
  return narrowed;
}

// The reverse of the narrowing, done in place on the result. The type's base decides between float
// conversion, sign extension and zero extension; defs that are not 16-bit, such as the Booleans of
// a comparison, stay as they are.
vtn_ssa_value* vtn_relaxed_widen_value(spirv_translation_state& b, vtn_ssa_value* value) {
  const auto widen = [&](nir_def* def) {
    if (def->bit_size != 16) return def;
    const glsl_base_type base = value->type->base_type;
    if (glsl_base_type_is_float(base)) return b.nb.f2f(def, 32);
    if (glsl_base_type_is_signed_integer(base)) return b.nb.i2i(def, 32);
    return b.nb.u2u(def, 32);
  };
  if (glsl_type_is_vector_or_scalar(value->type)) {
    value->def = widen(value->def);
  } else {
    for (vtn_ssa_value* column : value->elems)
      if (column->def) column->def = widen(column->def);
  }
  return value;
}

// NIR's fdot needs at least two components, so the product of two scalars is a plain
// multiplication.
nir_def* vtn_fdot(spirv_translation_state& b, nir_def* x, nir_def* y) {
  return x->num_components == 1 ? b.nb.fmul(x, y) : b.nb.fdot(x, y);
}

// Word 1 is the result type, word 2 the result id and the operands start at word 3. The
// decorations set the builder's state, the operands are loaded and perhaps narrowed, the operation
// is emitted, and the result is widened and stored under its id.
void vtn_emit_alu_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  const uint32_t result_id = w[2];
  vtn_value* result = vtn_value_lookup(b, result_id);
  const vtn_type* dest_type = vtn_expect_type(b, w[1]);
  vtn_fail_if(b, !dest_type->type, "An ALU instruction must have a value type");
  // This leaves before the builder's float state is touched, so the early return has nothing to
  // restore.
  if (dest_type->type->is_cmat()) return vtn_emit_cmat_alu(b, opcode, w);

  // Both calls must come before anything is emitted, since the builder gives its current float
  // state to instructions as it creates them.
  vtn_apply_no_contraction(b, result);
  vtn_apply_fp_fast_math(b, result);

  bool relaxed = b.options.relaxed_precision_16bit && vtn_has_relaxed_precision(b, result);
  // Derivatives lose visible accuracy at 16 bits, so they need an option of their own besides the
  // general one.
  if (is_derivative(opcode)) relaxed = relaxed && b.options.relaxed_precision_16bit_derivatives;

  const std::span<const uint32_t> operand_ids = w.from(3);
  // The upper bound also protects the fixed arrays below, which hold max_alu_operands entries.
  vtn_fail_if(b, operand_ids.empty() || operand_ids.size() > max_alu_operands, "%s takes one to four operands",
              spirv_name_op(opcode));
  const unsigned expected = special_operand_count(opcode);
  vtn_fail_if(b, expected && operand_ids.size() != expected, "%s takes %u operands", spirv_name_op(opcode), expected);
  std::array<vtn_ssa_value*, max_alu_operands> sources{};
  for (size_t i = 0; i < operand_ids.size(); ++i) {
    sources[i] = vtn_operand_value_of(b, operand_ids[i]);
    if (relaxed) sources[i] = vtn_relaxed_narrow_value(b, sources[i]);
  }
  const std::span<vtn_ssa_value* const> operands(sources.data(), operand_ids.size());

  vtn_ssa_value* dest;
  // Both of the first two operands are tested because OpVectorTimesMatrix has its matrix second.
  // OpOuterProduct takes two vectors, so it stays in the other branch although its result is a
  // matrix.
  if (glsl_type_is_matrix(operands[0]->type) || (operands.size() >= 2 && glsl_type_is_matrix(operands[1]->type))) {
    dest = vtn_matrix_alu(b, opcode, operands);
  } else {
    dest = vtn_ssa_value_create(b, dest_type->type);
    std::array<nir_def*, max_alu_operands> defs{};
    for (size_t i = 0; i < operands.size(); ++i) {
      vtn_fail_if(b, !glsl_type_is_vector_or_scalar(operands[i]->type) || operands[i]->is_variable,
                  "glsl_type_is_vector_or_scalar(vtn_src[i]->type)");
      defs[i] = operands[i]->def;
    }
    const std::span<nir_def*> src(defs.data(), operands.size());
    // Only opcodes with an entry in special_operand_count are checked here; the generic ones are
    // checked against their NIR operation's inputs in emit_vector_op.
    if (expected) check_special_operands(b, opcode, src);
    if (opcode == O::OpOuterProduct) {
      vtn_fail_if(b,
                  !glsl_type_is_matrix(dest->type) || dest->elems.size() != src[1]->num_components ||
                      dest->type->vector_elements != src[0]->num_components,
                  "The outer product's columns do not match");
      // Column i is the first vector scaled by component i of the second: a vec3 and a vec2 give
      // two columns of three components.
      for (unsigned i = 0; i < src[1]->num_components; ++i)
        dest->elems[i]->def = nb.fmul(src[0], nb.channel(src[1], i));
    } else if (is_pair_opcode(opcode)) {
      emit_pair(b, opcode, dest, src[0], src[1]);
    } else {
      vtn_fail_if(b, !glsl_type_is_vector_or_scalar(dest->type), "The result of %s must be a vector or scalar",
                  spirv_name_op(opcode));
      dest->def = emit_vector_op(b, opcode, result, dest, src);
    }
  }
  // Widening comes before the value is stored, so readers find defs of the width that the declared
  // type has.
  if (relaxed) dest = vtn_relaxed_widen_value(b, dest);
  // A result type that the operands do not give fails here rather than in a later reader of the value.
  if (glsl_type_is_vector_or_scalar(dest->type))
    vtn_push_def(b, result_id, dest->def);
  else
    vtn_push_ssa_value(b, result_id, dest);
  // Undoes what the decorations or the mapping raised for this one instruction. fp_fast_math needs
  // no reset, because the next call computes it anew.
  nb.exact = b.exact;
}

}  // namespace brelind
