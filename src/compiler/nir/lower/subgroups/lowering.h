// The rewrite of one subgroup intrinsic, and the ballot values that the rewrites share. The ballot type is the
// vector of `ballot_components` integers of `ballot_bit_size` bits in which invocation k is bit k of the whole.
#pragma once

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/subgroups/subgroups.h"

namespace brelind {

// Four invocations that differ only in the two lowest bits of their index: a horizontal swap exchanges those that
// differ in the lower bit, a vertical swap those that differ in the higher one.
inline constexpr unsigned subgroup_quad_size = 4;
inline constexpr uint64_t quad_horizontal_bit = 1, quad_vertical_bit = 2;

struct subgroup_lowering {
  nir_builder& b;
  const nir_lower_subgroups_options& options;
  nir_intrinsic_instr& instr;

  // The choice for the intrinsic, by its kind and the options.
  nir_lowering lower();

  nir_def* value() const { return instr.src[0].ssa; }
  nir_def* second() const { return instr.src[1].ssa; }
  bool is_boolean() const { return value()->bit_size == 1; }
  // A Boolean moves between invocations as a ballot only where the ballot is one word, which shifts can move.
  bool moves_as_ballot() const {
    return options.lower_boolean_shuffle && is_boolean() && options.ballot_components == 1;
  }
  unsigned components() const { return instr.num_components; }
  // subgroup_size, or when it is known only at run time, the most invocations that a ballot can hold.
  unsigned max_subgroup_size() const;
  nir_def* invocation() { return b.load_subgroup_invocation(); }

  // The intrinsic again on other operands: a scalar result of `bit_size` bits, the second source and the first two
  // indices copied.
  nir_def* same_kind(nir_def* first, unsigned bit_size);
  nir_def* per_component();
  nir_def* per_32bit_half();

  // Ballot values.
  bool has_ballot_type(const nir_def* v) const {
    return v->num_components == options.ballot_components && v->bit_size == options.ballot_bit_size;
  }
  nir_def* ballot(nir_def* condition, nir_intrinsic_op kind = nir_intrinsic_ballot);
  // A constant of the ballot type whose pattern starts at bit `shift` of the whole; the pattern must not cross a
  // component once shifted. Components below the shift are zero, those above repeat the pattern's sign.
  nir_def* ballot_imm_ishl(int64_t pattern, nir_def* shift);
  // The invocation's own bit shifted up from `pattern`: 1 for eq, -1 for ge, -2 for gt.
  nir_def* invocation_mask(int64_t pattern) { return ballot_imm_ishl(pattern, invocation()); }
  // A bit for each invocation below the subgroup size of this run.
  nir_def* subgroup_mask();
  nir_def* to_ballot_type(nir_def* v) {
    return has_ballot_type(v) ? v : reshape(v, options.ballot_components, options.ballot_bit_size);
  }
  // The bits of `v`, padded with zeros or cut, as `count` components of `bit_size` bits.
  nir_def* reshape(nir_def* v, unsigned count, unsigned bit_size);
  nir_def* bit_count(nir_def* v);
  nir_def* find_bit(nir_def* v, bool lowest);  // -1 when no bit is set
  nir_def* bit_test(nir_def* v, nir_def* index);
  nir_def* any_set(nir_def* v) { return b.bany_inequal(v, b.imm_zero(v->num_components, v->bit_size)); }
  nir_def* quad_vote_any(nir_def* condition);

  // Ballots, masks and votes.
  nir_lowering lower_ballot_query();
  nir_lowering lower_vote_eq();
  nir_def* vote_eq();
  nir_def* votes_per_component();

  // Shuffles, rotations and quads.
  nir_lowering lower_shuffle();
  nir_lowering lower_quad();
  nir_def* shuffle_by_index();
  nir_def* shuffle_loop();
  nir_def* quad_broadcast_by_constants();
  nir_def* boolean_shuffle();
  nir_def* boolean_rotate(nir_def* bits);

  // Reductions and scans.
  nir_lowering lower_reduction();
  nir_def* boolean_reduction();
  nir_def* reduction_by_shuffles();
  nir_def* reduce_all_active(nir_def* data, unsigned cluster, nir_def* identity);
  nir_def* reduce_some_active(nir_def* data, nir_def* mask, unsigned cluster, nir_def* identity);
};

}  // namespace brelind
