/*
 * Asks the caller's callback for a width for each wide ALU instruction, then takes one of two
 * paths. Opcodes that work component by component are cut into slices and joined again as a
 * vector. Opcodes with a fixed shape, such as reductions, dot products and packs, are expanded
 * into chains of scalar operations, where only a zero or nonzero width matters. The slices and
 * most reduction terms come from one helper that copies swizzles and math flags from the original.
 * A null result from either path means that the instruction stays as it is.
 */
#include "compiler/nir/lower/alu_width.h"

#include "compiler/nir/core/opcode_families.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

// Components [first, first + count) of every source, put through `op`. A scalar input feeds every component.
nir_def* build_slice(nir_builder& b, const nir_alu_instr& alu, nir_op op, unsigned first, unsigned count,
                     unsigned bit_size) {
  nir_alu_instr* slice = nir_alu_instr_create(b.shader, op);
  for (unsigned i = 0; i < slice->src.size(); i++) {
    slice->src[i].ssa = alu.src[i].ssa;
    slice->src[i].swizzle = {};
    for (unsigned c = 0; c < count; c++)
      slice->src[i].swizzle[c] = alu.src[i].swizzle[alu.info().input_sizes[i] == 1 ? 0 : first + c];
  }
  // The slice is created directly and not through b.alu, so the flags are carried over by hand.
  // Losing `exact` here would let later passes reorder or fuse arithmetic that the shader wants
  // kept.
  slice->exact = alu.exact;
  slice->fp_fast_math = alu.fp_fast_math;
  slice->no_signed_wrap = alu.no_signed_wrap;
  slice->no_unsigned_wrap = alu.no_unsigned_wrap;
  nir_def_init(slice, &slice->def, count, bit_size);
  nir_builder_instr_insert(b, slice);
  return &slice->def;
}

// Folds the channels of the first source, paired with those of the second, into one scalar. Each
// channel goes through `channel` and is joined to the running total by `merge`. With ffma the
// multiply is part of the merge, so `channel` is used only for a first term that has no total to
// add to. A reversed three-component dot product becomes z*z, then ffma(y, y, total), then ffma(x,
// x, total). A `total` passed in seeds the chain.
nir_def* reduce(nir_builder& b, const nir_alu_instr& alu, nir_op channel, nir_op merge, bool reverse,
                nir_def* total = nullptr) {
  const unsigned size = alu.info().input_sizes[0];
  for (unsigned i = 0; i < size; i++) {
    const unsigned c = reverse ? size - 1 - i : i;
    if (merge == nir_op_ffma && total) {
      total = b.alu(merge, {b.channel(alu.src[0].scalar(c)), b.channel(alu.src[1].scalar(c)), total});
    } else {
      nir_def* term = build_slice(b, alu, channel, c, 1, alu.def.bit_size);
      total = total ? b.alu(merge, {total, term}) : term;
    }
  }
  return total;
}

// `by_width` has the comparison for results of 1, 8, 16 and 32 bits.
nir_def* reduce_comparison(nir_builder& b, const nir_alu_instr& alu, std::array<nir_op, 4> by_width, nir_op merge) {
  // The index comes from the result size: 1 / 8 is 0 and gives 0, 8 / 8 is 1 and gives 1, 16 / 8
  // is 2 and gives 2, 32 / 8 is 4 and gives 3.
  return reduce(b, alu, by_width[std::bit_width(alu.def.bit_size / 8u)], merge, true);
}

// An exact sum keeps the order in which it was written.
nir_def* expand_dot(nir_builder& b, const nir_alu_instr& alu) {
  const unsigned bits = alu.def.bit_size;
  const bool lacks_ffma = bits == 16   ? b.options().expand_ffma16
                          : bits == 32 ? b.options().expand_ffma32
                                       : b.options().expand_ffma64;
  // fdph treats its first source as having a fourth component of 1, so the second source's fourth
  // component is added without a multiply.
  nir_def* w = alu.op == nir_op_fdph ? b.channel(alu.src[1].scalar(3)) : nullptr;
  // An inexact sum starts from w, which lets even the first product be fused into an ffma. An
  // exact one runs from x upwards and takes w last, in the return below.
  nir_def* sum =
      reduce(b, alu, nir_op_fmul, lacks_ffma ? nir_op_fadd : nir_op_ffma, !alu.exact, alu.exact ? nullptr : w);
  return w && alu.exact ? b.fadd(sum, w) : sum;
}

// Builds a 32-bit word from the low bits of each component. Two lanes are shifted by 0 and 16,
// four by 0, 8, 16 and 24. The extract clears the bits above the lane, without which the ORs would
// mix neighbouring lanes.
nir_def* join_lanes(nir_builder& b, const nir_alu_instr& alu, nir_op extract) {
  const unsigned lanes = alu.info().input_sizes[0];
  nir_def* word = nullptr;
  for (unsigned c = 0; c < lanes; c++) {
    nir_def* lane = b.ishl_imm(b.alu(extract, {b.channel(alu.src[0].scalar(c)), 0}), c * 32 / lanes);
    word = word ? b.ior(word, lane) : lane;
  }
  return word;
}

// Instructions whose shape the opcode fixes.
nir_def* expand_horizontal(nir_builder& b, const nir_alu_instr& alu) {
  const nir_shader_compiler_options& options = b.options();
  auto component = [&](unsigned c) { return b.channel(alu.src[0].scalar(c)); };
  auto split = [&](nir_op op, unsigned first = 0) { return b.alu(op, {component(first), component(first + 1)}); };
  // The five-component reductions and dot product are left to the back ends that have them.
  constexpr unsigned kept_width = 5;
  if (alu.info().input_sizes[0] == kept_width) return nullptr;

  // clang-format off
  switch (alu.op) {
    case NIR_ANY_REDUCTION(all_fequal):
      return reduce_comparison(b, alu, {nir_op_feq, nir_op_feq8, nir_op_feq16, nir_op_feq32}, nir_op_iand);
    case NIR_ANY_REDUCTION(all_iequal):
      return reduce_comparison(b, alu, {nir_op_ieq, nir_op_ieq8, nir_op_ieq16, nir_op_ieq32}, nir_op_iand);
    case NIR_ANY_REDUCTION(any_fnequal):
      return reduce_comparison(b, alu, {nir_op_fneu, nir_op_fneu8, nir_op_fneu16, nir_op_fneu32}, nir_op_ior);
    case NIR_ANY_REDUCTION(any_inequal):
      return reduce_comparison(b, alu, {nir_op_ine, nir_op_ine8, nir_op_ine16, nir_op_ine32}, nir_op_ior);
    // These yield the floats 0.0 and 1.0, on which fmin acts as a logical AND and fmax as a
    // logical OR.
    case NIR_ANY_COUNT(fall_equal, ): return reduce(b, alu, nir_op_seq, nir_op_fmin, true);
    case NIR_ANY_COUNT(fany_nequal, ): return reduce(b, alu, nir_op_sne, nir_op_fmax, true);
    case NIR_ANY_COUNT(fdot, ): case nir_op_fdph: return expand_dot(b, alu);

    case nir_op_pack_32_2x16: return options.expand_pack_32_2x16 ? split(nir_op_pack_32_2x16_split) : nullptr;
    case nir_op_pack_64_2x32: return options.expand_pack_64_2x32 ? split(nir_op_pack_64_2x32_split) : nullptr;
    case nir_op_pack_half_2x16: return options.expand_pack_half_2x16 ? split(nir_op_pack_half_2x16_split) : nullptr;
    case nir_op_pack_64_4x16:
      if (!options.expand_pack_64_4x16) return nullptr;
      // Components 0 and 1 form the low word, 2 and 3 the high word.
      return b.alu(nir_op_pack_64_2x32_split, {split(nir_op_pack_32_2x16_split), split(nir_op_pack_32_2x16_split, 2)});
    case nir_op_unpack_half_2x16:
      if (!options.expand_unpack_half_2x16) return nullptr;
      return b.vec({b.unpack_half_2x16_split_x(component(0)), b.unpack_half_2x16_split_y(component(0))});
    case nir_op_pack_uvec2_to_uint: return join_lanes(b, alu, nir_op_extract_u16);
    case nir_op_pack_uvec4_to_uint:
      if (!options.native_pack_32_4x8) return join_lanes(b, alu, nir_op_extract_u8);
      return b.pack_32_4x8(b.u2u8(nir_builder_alu_src_as_def(b, &alu, 0)));
    default: return nullptr;
  }
  // clang-format on
}

// Whether a source reads from more than one of the aligned groups that the target holds in one register.
bool straddles_groups(const nir_alu_instr& alu, unsigned width) {
  // With a width of 2, the swizzle xz reads groups 0 and 1 and straddles, while zw stays within
  // group 1.
  for (const nir_alu_src& src : alu.src)
    for (unsigned c = 1; c < alu.def.num_components; c++)
      if (src.swizzle[c] / width != src.swizzle[0] / width) return true;
  return false;
}

// Cuts a per-component instruction into slices, or returns null when it already fits and each
// source stays within one group.
nir_def* split_components(nir_builder& b, const nir_alu_instr& alu, unsigned width) {
  const unsigned size = alu.def.num_components;
  if (width >= size && !straddles_groups(alu, width)) return nullptr;
  // An instruction that fits but straddles is halved, rounding up: three components under a width
  // of 4 become slices of 2 and 1. A single component never straddles, so the chunk cannot reach
  // zero.
  const unsigned chunk = width < size ? width : (size + 1) / 2;
  nir_scalar components[NIR_MAX_COMPONENTS];
  for (unsigned first = 0; first < size; first += chunk) {
    nir_def* slice = build_slice(b, alu, alu.op, first, std::min(chunk, size - first), alu.def.bit_size);
    for (unsigned c = 0; c < slice->num_components; c++) components[first + c] = {slice, c};
  }
  return nir_build_vec(b, std::span(components, size));
}

// Vector constructors are left out because the splitting path itself ends by building one.
bool is_wide(const nir_instr& instr) {
  const auto* alu = instr.as<nir_alu_instr>();
  return alu && !nir_op_is_vec(alu->op) && (alu->def.num_components > 1 || alu->info().input_sizes[0] > 1);
}

}  // namespace

bool nir_lower_alu_width(nir_shader* shader, function_ref<unsigned(const nir_alu_instr&)> width_of) {
  return nir_shader_lower_filtered_instructions(shader, is_wide, [&](nir_builder& b, nir_instr& instr) -> nir_lowering {
    const auto& alu = instr.to<nir_alu_instr>();
    const unsigned width = width_of(alu);
    if (width == 0) return nir_lowering::unchanged;
    // The same builder settings apply to whatever b.alu creates next, so they are set afresh from
    // each instruction before it is expanded.
    b.exact = alu.exact;
    b.fp_fast_math = alu.fp_fast_math;
    // An opcode that works per component declares no fixed size for its result or its first
    // source; zero stands for that.
    const bool is_per_component = !alu.info().output_size && !alu.info().input_sizes[0];
    return is_per_component ? split_components(b, alu, width) : expand_horizontal(b, alu);
  });
}

// The filter's answer doubles as the width: accepted gives 1, a split into single components, and
// rejected gives 0, which leaves the instruction alone.
bool nir_scalarize_alu(nir_shader* shader, function_ref<bool(const nir_instr&)> filter) {
  return nir_lower_alu_width(shader, [&](const nir_alu_instr& alu) { return unsigned(!filter || filter(alu)); });
}

}  // namespace brelind
