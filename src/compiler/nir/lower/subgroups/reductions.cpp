// Reductions and scans, over Boolean ballots or by exchanging partial results between invocations.
#include "compiler/nir/lower/subgroups/lowering.h"

namespace brelind {
namespace {

// `width` one bits at every multiple of twice the width, below `bits`.
uint64_t lower_halves(unsigned width, unsigned bits) {
  uint64_t pattern = 0;
  for (unsigned i = 0; i < bits; i += 2 * width) pattern |= bit_mask64(width) << i;
  return pattern;
}

}  // namespace

nir_lowering subgroup_lowering::lower_reduction() {
  bool resized = false;
  if (instr.intrinsic == nir_intrinsic_reduce) {
    if (options.subgroup_size && instr.cluster_size() >= options.subgroup_size) {
      instr.set_cluster_size(0);
      resized = true;
    } else if (instr.cluster_size() == 1) {
      return value();
    }
  }
  const nir_lowering untouched = resized ? nir_lowering::changed_in_place : nir_lowering::unchanged;
  if (options.lower_to_scalar && components() > 1) return per_component();
  if (instr.def.bit_size == 1 && options.ballot_components == 1) {
    if (options.lower_boolean_reduce || options.lower_reduce) return boolean_reduction();
    return untouched;
  }
  if (options.lower_reduce) return reduction_by_shuffles();
  return untouched;
}

// A cluster at least as large as the largest subgroup is the whole subgroup: that also covers clusters wider than
// the one ballot component, which the shifts below could not hold.
nir_def* subgroup_lowering::boolean_reduction() {
  const bool is_reduce = instr.intrinsic == nir_intrinsic_reduce;
  nir_op op = instr.reduction_op();
  nir_def* condition = value();
  unsigned cluster = is_reduce ? instr.cluster_size() : 0;
  if (cluster >= max_subgroup_size()) cluster = 0;

  if (is_reduce && cluster == 0) {
    if (op == nir_op_iand) return b.vote_all(condition);
    if (op == nir_op_ior) return b.vote_any(condition);
    return b.ine(b.iand_imm(bit_count(ballot(condition)), 1), 0);
  }
  if (is_reduce && cluster == subgroup_quad_size && op != nir_op_ixor)
    return op == nir_op_iand ? b.quad_vote_all(condition) : b.quad_vote_any(condition);

  // An and is the inverse of an or of the inverses.
  const bool inverted = op == nir_op_iand;
  if (inverted) {
    condition = b.inot(condition);
    op = nir_op_ior;
  }
  nir_def* bits = ballot(condition);
  const auto scan = [&](nir_def* v) {
    // An or sets every bit from the lowest one upwards.
    if (op == nir_op_ior) return b.ior(v, b.ineg(v));
    for (unsigned s = 1; s < v->bit_size; s *= 2) v = b.ixor(v, b.ishl(v, s));
    return v;
  };
  if (instr.intrinsic == nir_intrinsic_inclusive_scan) bits = scan(bits);
  if (instr.intrinsic == nir_intrinsic_exclusive_scan) bits = b.ishl(scan(bits), 1);
  for (unsigned s = 1; is_reduce && s < cluster; s *= 2) {
    bits = b.iand_imm(b.alu(op, {b.ushr(bits, s), bits}), lower_halves(s, bits->bit_size));
    bits = b.ior(bits, b.ishl(bits, s));
  }
  if (inverted) bits = b.inot(bits);
  return b.inverse_ballot(bits);
}

nir_def* subgroup_lowering::reduction_by_shuffles() {
  const unsigned most = max_subgroup_size();
  unsigned cluster = most;
  if (instr.intrinsic == nir_intrinsic_reduce && instr.cluster_size() && instr.cluster_size() < most)
    cluster = instr.cluster_size();
  nir_def* data = value();
  nir_def* identity = b.replicate(b.imm({nir_alu_binop_identity(instr.reduction_op(), data->bit_size)}, data->bit_size),
                                  data->num_components);
  nir_def* active = ballot(b.imm_bool(true));
  return b.if_else(
      b.ball_iequal(active, subgroup_mask()), [&] { return reduce_all_active(data, cluster, identity); },
      [&] { return reduce_some_active(data, active, cluster, identity); });
}

nir_def* subgroup_lowering::reduce_all_active(nir_def* data, unsigned cluster, nir_def* identity) {
  const nir_op op = instr.reduction_op();
  if (instr.intrinsic == nir_intrinsic_reduce) {
    for (unsigned s = 1; s < cluster; s *= 2) {
      nir_def* combined = b.alu(op, {data, b.shuffle_xor(data, b.imm_int(s))});
      // Known only at run time, the subgroup may be smaller than the cluster: the partner would be outside it.
      data = options.subgroup_size ? combined : b.bcsel(b.ult(b.imm_int(s), b.load_subgroup_size()), combined, data);
    }
    return data;
  }
  nir_def* self = invocation();
  for (unsigned s = 1; s < cluster; s *= 2)
    data =
        b.bcsel(b.ige(self, b.imm_int(s, self->bit_size)), b.alu(op, {data, b.shuffle_up(data, b.imm_int(s))}), data);
  if (instr.intrinsic == nir_intrinsic_exclusive_scan)
    data = b.bcsel(b.ige(self, b.imm_int(1, self->bit_size)), b.shuffle_up(data, b.imm_int(1)), identity);
  return data;
}

// Each step takes the partial result of the highest lower invocation still to be counted, which already covers
// that invocation's own lower neighbours, and inherits what it had left to count.
nir_def* subgroup_lowering::reduce_some_active(nir_def* data, nir_def* mask, unsigned cluster, nir_def* identity) {
  const nir_op op = instr.reduction_op();
  const unsigned bits = options.ballot_bit_size;
  if (cluster < max_subgroup_size()) {
    nir_def* start = b.iand_imm(invocation(), ~uint64_t(cluster - 1));
    nir_def* in_cluster = nullptr;
    if (cluster <= bits) {
      in_cluster = ballot_imm_ishl(int64_t(bit_mask64(cluster)), start);
    } else {
      std::array<int64_t, NIR_MAX_COMPONENTS> cluster_starts;
      for (unsigned j = 0; j < options.ballot_components; j++) cluster_starts[j] = j * bits & ~int64_t(cluster - 1);
      nir_def* starts = b.imm_ivec({cluster_starts.data(), options.ballot_components}, start->bit_size);
      in_cluster = b.bcsel(b.ieq(start, starts), b.imm_int(-1, bits), b.imm_int(0, bits));
    }
    mask = b.iand(mask, in_cluster);
  }
  nir_def* below = b.load_subgroup_lt_mask({.components = options.ballot_components, .bit_size = bits});
  nir_def* remaining = b.iand(mask, below);
  for (unsigned s = 1; s < cluster; s *= 2) {
    nir_def* has = any_set(remaining);
    nir_def* buddy = b.ballot_find_msb(remaining);
    data = b.bcsel(has, b.alu(op, {data, b.shuffle(data, buddy)}), data);
    remaining = b.bcsel(has, b.shuffle(remaining, buddy), b.imm_int(0, bits));
  }
  switch (instr.intrinsic) {
    case nir_intrinsic_exclusive_scan: {
      nir_def* lower = b.iand(mask, below);
      return b.bcsel(any_set(lower), b.shuffle(data, b.ballot_find_msb(lower)), identity);
    }
    case nir_intrinsic_reduce: return b.shuffle(data, b.ballot_find_msb(mask));
    default: return data;
  }
}

}  // namespace brelind
