/*
 * Finds which bits of a scalar can affect its users, as the union of one mask for each use.
 * nir_def_bits_used hands ALU and intrinsic users to the two helpers; phis, and the intrinsics
 * that pass bits along, continue the search at their own result with one level less of depth. A
 * user that cannot be judged counts as reading everything, so the answer errs towards too many
 * bits.
 */
#include "compiler/nir/analysis/bits_used.h"

namespace brelind {
namespace {

constexpr uint64_t all_bits = UINT64_MAX;
constexpr uint64_t lane_index_bits = 0x7f;
constexpr uint64_t quad_index_bits = 0x3;

uint64_t used_by_alu(const nir_alu_instr& alu, const nir_src& use) {
  if (alu.def.num_components > 1) return all_bits;
  const bool is_first = &use == &alu.src[0];
  // The bool picks the opposite operand: index 1 if the use is the first, else 0.
  const nir_scalar other = alu.src.size() == 2 ? alu.src[is_first].scalar(0) : nir_scalar{};
  auto lane = [&](unsigned lane_bits) {
    const bool is_known = is_first && other.is_const() && other.const_uint() < alu.def.bit_size / lane_bits;
    // Byte 2 of a 32-bit value gives bits 16 to 23. A lane that is unknown or out of range keeps
    // all bits.
    return is_known ? bit_range64(other.const_uint() * lane_bits, lane_bits) : all_bits;
  };

  // clang-format off
  switch (alu.op) {
    case nir_op_extract_u8: case nir_op_extract_i8: return lane(8);
    case nir_op_extract_u16: case nir_op_extract_i16: return lane(16);
    case nir_op_u2u8: case nir_op_i2i8: case nir_op_u2u16: case nir_op_i2i16: case nir_op_u2u32: case nir_op_i2i32:
      return bit_mask64(alu.def.bit_size);
    case nir_op_iand: return other.is_const() ? other.const_uint() : all_bits;
    // Bits set in the constant come out as 1 whatever the value holds: an ior with 0xf0 hides bits
    // 4 to 7.
    case nir_op_ior: return other.is_const() ? ~other.const_uint() : all_bits;
    case nir_op_ishl: case nir_op_ishr: case nir_op_ushr:
      // Shifts take their count modulo the bit size, so a 32-bit shift reads the low 5 bits of it
      // (31).
      return is_first || alu.def.bit_size == 1 ? all_bits : alu.def.bit_size - 1;
    default: return all_bits;
  }
  // clang-format on
}

uint64_t used_by_intrinsic(const nir_intrinsic_instr& instr, const nir_src& use, unsigned depth) {
  // clang-format off
  switch (instr.intrinsic) {
    case nir_intrinsic_quad_broadcast: case nir_intrinsic_quad_swap_horizontal: case nir_intrinsic_quad_swap_vertical:
    case nir_intrinsic_quad_swap_diagonal: case nir_intrinsic_read_invocation: case nir_intrinsic_shuffle:
    case nir_intrinsic_shuffle_down: case nir_intrinsic_shuffle_up: case nir_intrinsic_shuffle_xor:
      if (&use == &instr.src[0]) return nir_def_bits_used(&instr.def, depth - 1);
      return instr.intrinsic == nir_intrinsic_quad_broadcast ? quad_index_bits : lane_index_bits;
    case nir_intrinsic_reduce: case nir_intrinsic_inclusive_scan: case nir_intrinsic_exclusive_scan:
      switch (instr.reduction_op()) {
        case nir_op_iand: case nir_op_ior: case nir_op_ixor: return nir_def_bits_used(&instr.def, depth - 1);
        // Carries bring in every lower bit.
        case nir_op_iadd: case nir_op_imul: return bit_mask64(std::bit_width(nir_def_bits_used(&instr.def, depth - 1)));
        default: return all_bits;
      }
    default: return all_bits;
  }
  // clang-format on
}

}  // namespace

uint64_t nir_def_bits_used(const nir_def* def, unsigned depth) {
  const uint64_t all = bit_mask64(def->bit_size);
  // The depth limit is also what ends the walk round a cycle of phis.
  if (def->num_components > 1 || depth == 0) return all;
  uint64_t used = 0;
  for (const nir_src& use : def->uses) {
    if (const auto* alu = use.user<nir_alu_instr>())
      used |= used_by_alu(*alu, use) & all;
    else if (const auto* intrinsic = use.user<nir_intrinsic_instr>())
      used |= used_by_intrinsic(*intrinsic, use, depth) & all;
    else if (const auto* phi = use.user<nir_phi_instr>())
      used |= nir_def_bits_used(&phi->def, depth - 1);
    else
      return all;
    if (used == all) break;
  }
  return used;
}

}  // namespace brelind
