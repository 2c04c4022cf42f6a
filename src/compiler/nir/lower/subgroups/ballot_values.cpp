/*
 * Builds the ballot values that the subgroup rewrites share, and repeats an intrinsic on smaller
 * operands. Invocation numbers count bits over the whole ballot, while shifts work within one
 * component and read only the low bits of their amount. Multi-component ballots therefore pair a
 * shift with a comparison against component starts, or with an extraction, to pick the component
 * it applies to.
 */
#include "compiler/nir/core/builder_format.h"
#include "compiler/nir/lower/subgroups/lowering.h"

namespace brelind {
namespace {

using component_values = std::array<nir_def*, NIR_MAX_COMPONENTS>;

// The first bit of each ballot component, counted over the whole ballot.
nir_def* component_starts(nir_builder& b, const nir_lower_subgroups_options& options, unsigned first_component = 0) {
  std::array<int64_t, NIR_MAX_COMPONENTS> starts;
  // With four 32-bit components this gives 0, 32, 64, 96. A `first_component` of 1 gives 32, 64,
  // 96, 128, the end of each component.
  for (unsigned i = 0; i < options.ballot_components; i++) starts[i] = (i + first_component) * options.ballot_bit_size;
  return b.imm_ivec({starts.data(), options.ballot_components});
}

}  // namespace

unsigned subgroup_lowering::max_subgroup_size() const {
  return options.subgroup_size ? options.subgroup_size : options.ballot_components * options.ballot_bit_size;
}

nir_def* subgroup_lowering::same_kind(nir_def* first, unsigned bit_size) {
  const nir_intrinsic_args shape = {.components = 1, .bit_size = bit_size};
  nir_intrinsic_instr* copy = instr.info().num_srcs > 1 ? b.intrinsic(instr.intrinsic, {first, second()}, shape)
                                                        : b.intrinsic(instr.intrinsic, {first}, shape);
  std::copy_n(instr.const_index.begin(), std::min<size_t>(2, instr.info().num_indices), copy->const_index.begin());
  return &copy->def;
}

// Only the first source is split; each scalar copy receives the second source whole.
nir_def* subgroup_lowering::per_component() {
  component_values results;
  for (unsigned i = 0; i < components(); i++) results[i] = same_kind(b.channel(value(), i), instr.def.bit_size);
  return b.vec({results.data(), components()});
}

// Valid only for intrinsics that move bits unchanged, such as shuffles. An addition would lose the
// carry between the halves.
nir_def* subgroup_lowering::per_32bit_half() {
  nir_def* low = same_kind(b.unpack_64_2x32_split_x(value()), 32);
  nir_def* high = same_kind(b.unpack_64_2x32_split_y(value()), 32);
  return b.pack_64_2x32_split(low, high);
}

nir_def* subgroup_lowering::ballot(nir_def* condition, nir_intrinsic_op kind) {
  return &b.intrinsic(kind, {condition}, {.components = options.ballot_components, .bit_size = options.ballot_bit_size})
              ->def;
}

nir_def* subgroup_lowering::ballot_imm_ishl(int64_t pattern, nir_def* shift) {
  const unsigned bits = options.ballot_bit_size;
  nir_def* shifted = b.ishl(b.imm_int(pattern, bits), shift);
  if (options.ballot_components == 1) return shifted;
  // ishl reads only the low bits of the shift, so `shifted` is right for the component that the shift lands in.
  nir_def* above = b.imm_int(pattern < 0 ? -1 : 0, bits);
  nir_def* inside_or_above = b.bcsel(b.ult(shift, component_starts(b, options)), above, shifted);
  // Pattern -2 at shift 37 with four 32-bit components: component 0 ends at 32 and becomes zero,
  // component 1 holds -2 << 5, and components 2 and 3 start above 37 and become all ones.
  return b.bcsel(b.ult(shift, component_starts(b, options, 1)), inside_or_above, b.imm_int(0, bits));
}

nir_def* subgroup_lowering::subgroup_mask() {
  const unsigned bits = options.ballot_bit_size;
  nir_def* size = b.load_subgroup_size();
  // For a subgroup of whole components the shift is a multiple of their size, which ushr reads as zero.
  nir_def* first = b.ushr(b.imm_int(-1, bits), b.isub(b.imm_int(bits, size->bit_size), size));
  if (options.ballot_components == 1) return first;
  component_values whole;
  whole.fill(b.imm_int(-1, bits));
  whole[0] = first;
  nir_def* filled = b.vec({whole.data(), options.ballot_components});
  // Size 64 with four 32-bit components keeps components 0 and 1, which start at 0 and 32, and
  // clears the other two. Only component 0 can be partly filled, so a size above one component
  // must be a whole number of them.
  return b.bcsel(b.ult(component_starts(b, options), size), filled, b.imm_int(0, bits));
}

nir_def* subgroup_lowering::reshape(nir_def* v, unsigned count, unsigned bit_size) {
  if (v->num_components == count && v->bit_size == bit_size) return v;
  const unsigned wanted = count * bit_size;
  // Padding comes before the reslice so that there are enough bits to cut from: one 32-bit
  // component wanted as two of 64 bits is first padded to four.
  if (v->num_components * v->bit_size < wanted) v = b.pad(v, wanted / v->bit_size, b.imm_int(0, v->bit_size));
  return nir_build_bit_reslice(b, {v}, count, bit_size);
}

nir_def* subgroup_lowering::bit_count(nir_def* v) {
  nir_def* counts = b.bit_count(v);
  nir_def* total = b.channel(counts, 0);
  for (unsigned i = 1; i < v->num_components; i++) total = b.iadd(total, b.channel(counts, i));
  return total;
}

nir_def* subgroup_lowering::find_bit(nir_def* v, bool lowest) {
  nir_def* found = lowest ? b.find_lsb(v) : b.ufind_msb(v);
  nir_def* result = b.imm_int(-1);
  // The component visited last wins.
  for (unsigned k = 0; k < v->num_components; k++) {
    const unsigned i = lowest ? v->num_components - 1 - k : k;
    nir_def* in_component = b.channel(found, i);
    // A component without a set bit reports -1 and leaves the result alone. For {0, 8} in 32-bit
    // components the lowest search finds 3 in component 1, giving 35, and component 0 then changes
    // nothing.
    result = b.bcsel(b.ige(in_component, 0), b.iadd_imm(in_component, i * v->bit_size), result);
  }
  return result;
}

nir_def* subgroup_lowering::bit_test(nir_def* v, nir_def* index) {
  // Index 37 with 32-bit components picks component 1, and the shift below reads 37 as 5. A vector
  // must therefore have components of the ballot's bit size.
  if (v->num_components > 1) v = b.vector_extract(v, b.udiv_imm(index, options.ballot_bit_size));
  return b.ine(b.iand_imm(b.ushr(v, index), 1), 0);
}

// Clearing the two low bits of the index gives the quad's first invocation: for invocation 6 that
// is 4, and the mask is 0xF0. A quad starts at a multiple of four, so its mask does not cross a
// component.
nir_def* subgroup_lowering::quad_vote_any(nir_def* condition) {
  nir_def* quad_start = b.iand_imm(invocation(), ~uint64_t(subgroup_quad_size - 1));
  nir_def* quad = ballot_imm_ishl(int64_t(bit_mask64(subgroup_quad_size)), quad_start);
  return any_set(b.iand(ballot(condition), quad));
}

}  // namespace brelind
