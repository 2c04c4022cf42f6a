/*
 * Rewrites packing between vectors and scalars as splits and joins of halves, or as byte shifts.
 * The pass looks each opcode up in a table whose row is also its bit in the kept mask, and skips
 * those kept. A single-component result means packing, anything else unpacking. Component 0 goes
 * to the lowest bits throughout.
 */
#include "compiler/nir/lower/alu/pack.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

// In the order of the bits of nir_kept_packing.
constexpr nir_op packing_ops[] = {nir_op_pack_64_2x32,   nir_op_unpack_64_2x32, nir_op_pack_64_4x16,
                                  nir_op_unpack_64_4x16, nir_op_pack_32_2x16,   nir_op_unpack_32_2x16,
                                  nir_op_pack_32_4x8,    nir_op_unpack_32_4x8};

nir_def* join_halves(nir_builder& b, nir_def* low, nir_def* high) {
  return low->bit_size == 32 ? b.pack_64_2x32_split(low, high) : b.pack_32_2x16_split(low, high);
}

nir_def* half_of(nir_builder& b, nir_def* x, bool high) {
  if (x->bit_size == 64) return high ? b.unpack_64_2x32_split_y(x) : b.unpack_64_2x32_split_x(x);
  return high ? b.unpack_32_2x16_split_y(x) : b.unpack_32_2x16_split_x(x);
}

nir_def* pack(nir_builder& b, nir_def* x) {
  auto part = [&](unsigned i) { return b.channel(x, i); };
  if (x->num_components == 2) return join_halves(b, part(0), part(1));
  // Two levels of joining: components 0 and 1 make the low word, 2 and 3 the high one.
  if (x->bit_size == 16) return join_halves(b, join_halves(b, part(0), part(1)), join_halves(b, part(2), part(3)));
  if (b.options().pack_32_4x8_split_native) return b.pack_32_4x8_split(part(0), part(1), part(2), part(3));
  // `part` refers to x itself, so from here on it gives widened channels. Shifting the bytes
  // before widening would lose their bits. Bytes 1, 2, 3, 4 give 0x04030201.
  x = b.u2u32(x);
  return b.ior(b.ior(part(0), b.ishl(part(1), 8)), b.ior(b.ishl(part(2), 16), b.ishl(part(3), 24)));
}

nir_def* unpack(nir_builder& b, nir_def* x, const nir_def& result) {
  return nir_build_components(b, result.num_components, [&](unsigned i) {
    if (result.num_components == 2) return half_of(b, x, i);
    // Component 2 is the low half of the high word.
    if (result.bit_size == 16) return half_of(b, half_of(b, x, i / 2), i % 2);
    // The plain shift leaves higher bytes in place, and the narrowing to 8 bits removes them.
    return b.u2u8(b.options().avoid_extract_u8 ? b.ushr_imm(x, 8 * i) : b.extract_u8(x, i));
  });
}

}  // namespace

bool nir_lower_pack(nir_shader* shader) {
  return nir_run_instruction_pass<nir_alu_instr>(shader, nir_metadata_control_flow, [](nir_builder& b, auto& alu) {
    const size_t row = std::find(std::begin(packing_ops), std::end(packing_ops), alu.op) - packing_ops;
    if (row == std::size(packing_ops) || (b.options().packing_ops_kept_mask & bit(row))) return false;
    nir_def* x = nir_builder_alu_src_as_def(b, &alu, 0);
    nir_def_replace(&alu.def, alu.def.num_components == 1 ? pack(b, x) : unpack(b, x, alu.def));
    return true;
  });
}

}  // namespace brelind
