// The intrinsics that look across lanes. The lanes of a vector are the subgroup.
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/quad.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/shader/alu.h"
#include "pipe/brelvm/shader/context.h"

namespace brelind {
namespace {

// Holds what one instruction needs while it is translated. Reductions, scans, votes and ballots
// must mask inactive lanes themselves, since the vector operations used here work on all lanes.
struct subgroup_emitter {
  brelvm_nir_context& ctx;
  const nir_intrinsic_instr& instr;
  const unsigned length = ctx.length;

  // Broadcast, because a scalar operand stands for a value that every lane has.
  jit_value operand(unsigned index = 0) const { return ctx.values.get(instr.src[index]).broadcast(length); }
  jit_value active() const { return ctx.exec.active().to_bool(); }
  jit_value lane_numbers() const { return ctx.state.lane_indices(jit_u32.lanes(length)); }
  // True is all ones at the width of the destination, not the number 1.
  jit_value boolean(const jit_value& condition) const { return condition.to_mask(instr.def.bit_size); }
  jit_value bit_set(const jit_value& bits) const { return bits.as_uint().to_width(instr.def.bit_size); }

  brelvm_components each_component(auto emit) const {
    brelvm_components components = ctx.values.get_all(instr.src[0]);
    for (jit_value& component : components) component = emit(component);
    return components;
  }

  // The index is wrapped to the vector, so with 8 lanes index 9 reads lane 1. The mask works only
  // if the length is a power of two.
  brelvm_components read_lane(const jit_value& lane) const {
    return each_component([&](const jit_value& x) { return x.lane(lane & (length - 1)); });
  }

  // Differences are taken in 32 bits. Half floats are widened first and the result is narrowed
  // again.
  brelvm_components derivative(jit_value (*difference)(const jit_value&)) const {
    return each_component([&](const jit_value& x) {
      if (x.width() != 16) return difference(x.as_float());
      return brelvm_narrow_to_half(difference(brelvm_nir_emit_alu_op(nir_op_f2f32, {x}, 32)));
    });
  }

  // The lanes from `first` to before `end`.
  brelvm_components lane_range(const jit_value& first, const jit_value& end) const {
    // Subtracting the two powers leaves the bits between them set: lanes 2 to before 5 give 32 - 4
    // = 28, binary 11100. An empty range gives 0.
    const jit_value one = first.like(1);
    return {bit_set((one << end) - (one << first))};
  }

  // Compares every lane with the first active one, component by component. A difference in any
  // component denies the vote.
  brelvm_components all_equal(bool floats) const {
    const jit_value first = ctx.exec.first_active_lane();
    jit_value differs;
    // As floats compare: a NaN equals nothing, itself included.
    for (const jit_value& bits : ctx.values.get_all(instr.src[0])) {
      // The integer vote compares bits, so two equal NaN patterns agree there, though not in the
      // float vote.
      const jit_value x = floats ? bits.as_float() : bits.as_uint();
      differs |= brelvm_vec_compare(PIPE_FUNC_NOTEQUAL, x, x.lane(first));
    }
    // Inactive lanes are masked out of the differences, so with no active lane the vote holds.
    return {boolean(~(active() & differs).any())};
  }

  brelvm_components shuffle() const {
    // Each lane names its own source, so the lanes are extracted one at a time and gathered.
    // Indices wrap as in read_lane().
    const jit_value sources = operand(1).as_uint().to(jit_u32) & (length - 1);
    return each_component([&](const jit_value& x) {
      std::vector<jit_value> lanes;
      for (unsigned i = 0; i < length; ++i) lanes.push_back(x.lane(sources.lane(i)));
      return brelvm_gather_values(lanes);
    });
  }

  // Both forms take log2(length) steps and return unsigned bits, which the caller reads as the
  // type it needs.
  jit_value reduce_or_scan(const jit_value& value) const {
    const nir_op op = instr.reduction_op();
    const unsigned bits = value.width();
    const jit_value identity =
        ctx.state.constant(jit_uint(bits).lanes(length), nir_alu_binop_identity(op, bits).as_uint64);
    const auto combine = [&](const jit_value& a, const jit_value& b) {
      return brelvm_nir_emit_alu_op(op, {a, b}, bits).as_uint();
    };
    // Moves lanes towards higher numbers. Index `length` picks the first lane of the second
    // vector, so the vacated lanes get the identity.
    const auto shifted_up = [&](const jit_value& x, unsigned distance) {
      return brelvm_shuffle(x, identity, length, [&](unsigned i) { return i >= distance ? i - distance : length; });
    };

    // Inactive lanes take the identity and so add nothing to the others.
    jit_value x = brelvm_vec_select(active(), value.as_uint(), identity);
    if (instr.intrinsic == nir_intrinsic_reduce) {
      const unsigned cluster = instr.cluster_size() ? std::min(instr.cluster_size(), length) : length;
      // Each step combines a lane with its partner at distance `step`. Adding 1, 2, 3, 4 gives 3,
      // 3, 7, 7 and then 10 in all lanes. Stopping at the cluster size keeps the clusters apart,
      // and a size of 0 means the whole vector.
      for (unsigned step = 1; step < cluster; step *= 2)
        x = combine(x, brelvm_shuffle(x, length, [&](unsigned i) { return i ^ step; }));
      return x;
    }
    // Each step doubles the number of lower lanes that are included. Adding 1, 2, 3, 4 gives 1, 3,
    // 5, 7 and then 1, 3, 6, 10; the exclusive scan shifts that to 0, 1, 3, 6.
    for (unsigned step = 1; step < length; step *= 2) x = combine(shifted_up(x, step), x);
    return instr.intrinsic == nir_intrinsic_exclusive_scan ? shifted_up(x, 1) : x;
  }

  brelvm_emitted emit() const {
    // The bounds for the subgroup masks. They have one value per lane, so each lane gets its own
    // mask.
    const jit_value lane = lane_numbers(), none = lane.like(0), all = lane.like(length);
    // clang-format off
    switch (instr.intrinsic) {
      case nir_intrinsic_ddx: case nir_intrinsic_ddx_coarse: case nir_intrinsic_ddx_fine: return derivative(brelvm_ddx);
      case nir_intrinsic_ddy: case nir_intrinsic_ddy_coarse: case nir_intrinsic_ddy_fine: return derivative(brelvm_ddy);

      case nir_intrinsic_load_subgroup_size: return {{ctx.state.u32(length)}};
      case nir_intrinsic_load_subgroup_invocation: return {{lane}};
      case nir_intrinsic_load_subgroup_eq_mask: return lane_range(lane, lane + 1);
      case nir_intrinsic_load_subgroup_ge_mask: return lane_range(lane, all);
      case nir_intrinsic_load_subgroup_gt_mask: return lane_range(lane + 1, all);
      case nir_intrinsic_load_subgroup_le_mask: return lane_range(none, lane + 1);
      case nir_intrinsic_load_subgroup_lt_mask: return lane_range(none, lane);

      case nir_intrinsic_ballot: return {{bit_set((active() & operand().to_bool()).lane_bits())}};
      case nir_intrinsic_elect: return {{boolean(lane == ctx.exec.first_active_lane())}};
      case nir_intrinsic_first_invocation: return {{ctx.exec.first_active_lane()}};
      case nir_intrinsic_vote_any: return {{boolean((active() & operand().to_bool()).any())}};
      // Holds unless some active lane has false, and so also if no lane is active.
      case nir_intrinsic_vote_all: return {{boolean(~(active() & ~operand().to_bool()).any())}};
      case nir_intrinsic_vote_feq: return all_equal(true);
      case nir_intrinsic_vote_ieq: return all_equal(false);
      case nir_intrinsic_read_first_invocation: return read_lane(ctx.exec.first_active_lane());
      // The index is taken from the first active lane and used for all of them.
      case nir_intrinsic_read_invocation: return read_lane(operand(1).as_uint().lane(ctx.exec.first_active_lane()));
      case nir_intrinsic_shuffle: return shuffle();
      case nir_intrinsic_reduce: case nir_intrinsic_inclusive_scan: case nir_intrinsic_exclusive_scan:
        return each_component([&](const jit_value& x) { return reduce_or_scan(x); });
      default: return {};
    }
    // clang-format on
  }
};

}  // namespace

// An empty result means that the intrinsic is not one of those handled here.
brelvm_emitted brelvm_emit_subgroup_op(brelvm_nir_context& ctx, const nir_intrinsic_instr& instr) {
  return subgroup_emitter{ctx, instr}.emit();
}

}  // namespace brelind
