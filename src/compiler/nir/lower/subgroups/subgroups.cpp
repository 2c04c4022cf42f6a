/*
 * Each intrinsic let through by the caller's filter goes to a dispatcher that returns a
 * replacement value, or unchanged to leave the instruction alone. The pass builds a short-lived
 * subgroup_lowering from the builder, the options and one instruction, and calls lower() on it.
 * Simple rewrites are built in place there, while ballot queries, equality votes, quads,
 * reductions and shuffles go on to methods of their own. Which rewrite is chosen depends on the
 * options and on the shape of the values, so the order of the tests within a case matters.
 */
#include "compiler/nir/lower/subgroups/subgroups.h"

#include "compiler/nir/lower/subgroups/lowering.h"

namespace brelind {

nir_lowering subgroup_lowering::lower_ballot_query() {
  // The incoming ballot may differ in width or component count from the target's, so it is
  // converted once and the cases below work on the target's type.
  nir_def* bits = to_ballot_type(value());
  // mbcnt_amd counts the bits of one component below the invocation's own.
  const bool by_mbcnt = options.lower_ballot_bit_count_to_mbcnt_amd && options.ballot_components == 1;
  // This switch returns only for the mbcnt_amd forms. A break leads on to the general forms in the
  // second switch.
  switch (instr.intrinsic) {
    case nir_intrinsic_ballot_bit_count_exclusive:
      if (by_mbcnt) return b.mbcnt_amd(bits, b.imm_int(0));
      break;
    case nir_intrinsic_ballot_bit_count_inclusive:
      // Shifting right by one puts the invocation's own bit just below its index, where mbcnt_amd
      // counts it. Bit 0 falls out of the shift and is added back as the second operand. With
      // ballot 0b1011 and invocation 1, the shifted value 0b101 gives 1 and bit 0 adds 1, so the
      // result is 2.
      if (by_mbcnt) return b.mbcnt_amd(b.ushr_imm(bits, 1), b.iand_imm(b.u2u(bits, 32), 1));
      break;
    default: break;
  }
  switch (instr.intrinsic) {
    // invocation_mask(-1) has ones from the invocation's own bit upwards, so its inverse keeps the
    // bits below: for invocation 2 that is 0b11. The inclusive count starts from -2 instead, which
    // gives 0b111 and takes in the own bit.
    case nir_intrinsic_ballot_bit_count_exclusive: return bit_count(b.iand(bits, b.inot(invocation_mask(-1))));
    case nir_intrinsic_ballot_bit_count_inclusive: return bit_count(b.iand(bits, b.inot(invocation_mask(-2))));
    case nir_intrinsic_ballot_bit_count_reduce: return bit_count(b.iand(bits, subgroup_mask()));
    case nir_intrinsic_ballot_find_lsb: return find_bit(bits, true);
    // A bit beyond the end of the subgroup would win the search for the highest, so such bits are
    // cleared first. The search for the lowest goes without the mask, because it meets such a bit
    // only when none inside the subgroup is set.
    case nir_intrinsic_ballot_find_msb: return find_bit(b.iand(bits, subgroup_mask()), false);
    case nir_intrinsic_ballot_bitfield_extract: return bit_test(bits, second());
    default: return nir_lowering::unchanged;
  }
}

// All values are equal exactly when each equals that of the first invocation. With 5, 5 and 7 the
// third invocation compares 7 with 5, gets false, and the vote fails. The component results are
// joined before voting, so a vector costs one vote.
nir_def* subgroup_lowering::vote_eq() {
  const bool floats = instr.intrinsic == nir_intrinsic_vote_feq;
  nir_def* all_equal = nullptr;
  for (unsigned i = 0; i < components(); i++) {
    nir_def* own = b.channel(value(), i);
    nir_def* first = b.read_first_invocation(own);
    nir_def* equal = floats ? b.feq(first, own) : b.ieq(first, own);
    all_equal = all_equal ? b.iand(all_equal, equal) : equal;
  }
  return b.vote_all(all_equal, {.bit_size = instr.def.bit_size});
}

// Keeps the original kind of vote but takes one for each component. The results are joined by and,
// so a single unequal component makes the whole answer false.
nir_def* subgroup_lowering::votes_per_component() {
  nir_def* all = nullptr;
  for (unsigned i = 0; i < components(); i++) {
    nir_def* vote = same_kind(b.channel(value(), i), instr.def.bit_size);
    all = all ? b.iand(all, vote) : vote;
  }
  return all;
}

nir_lowering subgroup_lowering::lower_vote_eq() {
  if (options.lower_vote_trivial) return b.imm_bool(true, instr.def.bit_size);
  // The full replacement is tried before the split, as vote_eq() already goes through the
  // components itself. Only a vote that the target keeps needs votes_per_component().
  if (is_boolean() ? options.lower_vote_bool_eq : options.lower_vote_eq) return vote_eq();
  if (options.lower_to_scalar && components() > 1) return votes_per_component();
  return nir_lowering::unchanged;
}

nir_lowering subgroup_lowering::lower() {
  const bool split = options.lower_to_scalar && components() > 1;
  // clang-format off
  switch (instr.intrinsic) {
    case nir_intrinsic_ballot:
      // A ballot that already has the target's type stays as it is. Others are taken in the
      // target's type and then reshaped to the size that the users of the old value expect.
      if (has_ballot_type(&instr.def)) return nir_lowering::unchanged;
      return reshape(ballot(value()), instr.def.num_components, instr.def.bit_size);
    case nir_intrinsic_ballot_bit_count_exclusive: case nir_intrinsic_ballot_bit_count_inclusive:
    case nir_intrinsic_ballot_bit_count_reduce: case nir_intrinsic_ballot_find_lsb:
    case nir_intrinsic_ballot_find_msb: case nir_intrinsic_ballot_bitfield_extract:
      return lower_ballot_query();

    case nir_intrinsic_elect:
      if (!options.lower_elect) return nir_lowering::unchanged;
      return b.ieq(invocation(), b.first_invocation());
    case nir_intrinsic_first_invocation:
      if (options.subgroup_size == 1) return b.imm_int(0);
      if (!options.lower_first_invocation_to_ballot) return nir_lowering::unchanged;
      // A ballot of true sets one bit for each active invocation, so its lowest set bit is the
      // index of the first one.
      return b.ballot_find_lsb(b.ballot(b.imm_bool(true), {.components = 4, .bit_size = 32}));
    case nir_intrinsic_inverse_ballot:
      if (options.lower_inverse_ballot)
        return b.ballot_bitfield_extract(value(), invocation(), {.bit_size = instr.def.bit_size});
      if (has_ballot_type(value())) return nir_lowering::unchanged;
      return b.inverse_ballot(to_ballot_type(value()), {.bit_size = instr.def.bit_size});

    case nir_intrinsic_load_subgroup_eq_mask: case nir_intrinsic_load_subgroup_ge_mask:
    case nir_intrinsic_load_subgroup_gt_mask: case nir_intrinsic_load_subgroup_le_mask:
    case nir_intrinsic_load_subgroup_lt_mask: {
      if (!options.lower_subgroup_masks) return nir_lowering::unchanged;
      nir_def* mask = nullptr;
      if (instr.intrinsic == nir_intrinsic_load_subgroup_eq_mask) mask = invocation_mask(1);
      // Shifting ones upwards also sets bits past the end of the subgroup, which have to be cut
      // off. With size 8 and invocation 5, bits 5 and up are set and only 5 to 7 remain.
      if (instr.intrinsic == nir_intrinsic_load_subgroup_ge_mask) mask = b.iand(invocation_mask(-1), subgroup_mask());
      if (instr.intrinsic == nir_intrinsic_load_subgroup_gt_mask) mask = b.iand(invocation_mask(-2), subgroup_mask());
      // Inverting clears everything above the invocation's own bit, so no cut at the subgroup's
      // size is needed here or for the lt mask.
      if (instr.intrinsic == nir_intrinsic_load_subgroup_le_mask) mask = b.inot(invocation_mask(-2));
      if (instr.intrinsic == nir_intrinsic_load_subgroup_lt_mask) mask = b.inot(invocation_mask(-1));
      return reshape(mask, instr.def.num_components, instr.def.bit_size);
    }
    case nir_intrinsic_load_subgroup_size:
      if (!options.subgroup_size) return nir_lowering::unchanged;
      return b.imm_int(options.subgroup_size);

    case nir_intrinsic_masked_swizzle_amd:
      if (split) return per_component();
      if (options.lower_shuffle_to_32bit && value()->bit_size == 64 && components() == 1) return per_32bit_half();
      return nir_lowering::unchanged;
    case nir_intrinsic_quad_broadcast: case nir_intrinsic_quad_swap_horizontal:
    case nir_intrinsic_quad_swap_vertical: case nir_intrinsic_quad_swap_diagonal:
      return lower_quad();
    case nir_intrinsic_quad_vote_any:
      if (!options.lower_quad_vote) return nir_lowering::unchanged;
      return quad_vote_any(value());
    case nir_intrinsic_quad_vote_all:
      if (!options.lower_quad_vote) return nir_lowering::unchanged;
      // All are true when none is false, so the any vote serves for both.
      return b.inot(quad_vote_any(b.inot(value())));

    case nir_intrinsic_read_first_invocation:
      if (split) return per_component();
      if (!options.lower_read_first_invocation) return nir_lowering::unchanged;
      return b.read_invocation(value(), b.first_invocation());
    case nir_intrinsic_read_invocation:
      if (split) return per_component();
      if (moves_as_ballot()) return boolean_shuffle();
      if (!options.lower_read_invocation_to_cond) return nir_lowering::unchanged;
      // This form takes a condition, whether the current invocation is the one being read, in
      // place of an index.
      return b.read_invocation_cond_vyre(value(), b.ieq(instr.src[1].ssa, invocation()));

    case nir_intrinsic_reduce: case nir_intrinsic_inclusive_scan: case nir_intrinsic_exclusive_scan:
      return lower_reduction();
    case nir_intrinsic_shuffle: case nir_intrinsic_shuffle_up: case nir_intrinsic_shuffle_down:
    case nir_intrinsic_shuffle_xor: case nir_intrinsic_rotate:
      return lower_shuffle();

    case nir_intrinsic_vote_all: case nir_intrinsic_vote_any:
      if (!options.lower_vote_trivial) return nir_lowering::unchanged;
      return value();
    case nir_intrinsic_vote_feq: case nir_intrinsic_vote_ieq:
      return lower_vote_eq();
    default: return nir_lowering::unchanged;
  }
  // clang-format on
}

bool nir_lower_subgroups(nir_shader* shader, const nir_lower_subgroups_options& options) {
  // Instructions that are not intrinsics are turned away before the filter is asked. Intrinsics
  // that lower() has no case for come back unchanged.
  const auto offered = [&](const nir_instr& instr) {
    const auto* intrinsic = instr.as<nir_intrinsic_instr>();
    return intrinsic && (!options.filter || options.filter(*intrinsic));
  };
  return nir_shader_lower_filtered_instructions(shader, offered, [&](nir_builder& b, nir_instr& instr) {
    return subgroup_lowering{b, options, instr.to<nir_intrinsic_instr>()}.lower();
  });
}

}  // namespace brelind
