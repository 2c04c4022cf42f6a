#include "compiler/nir/lower/alu/frexp.h"

#include "compiler/nir/core/pass.h"

namespace brelind {

namespace {

// The word of a float that holds its sign and exponent.
struct exponent_word {
  nir_def* bits;
  unsigned mantissa_bits;  // below the exponent, in this word
  unsigned half_exponent;  // the biased exponent of 0.5
};

exponent_word top_word(nir_builder& b, nir_def* x) {
  if (x->bit_size == 64) return {b.unpack_64_2x32_split_y(x), 20, 1022};
  return x->bit_size == 32 ? exponent_word{x, 23, 126} : exponent_word{x, 10, 14};
}

nir_def* build_exponent(nir_builder& b, nir_def* x) {
  const exponent_word word = top_word(b, b.fabs(x));
  nir_def* exponent = b.isub(b.u2u(b.ushr(word.bits, word.mantissa_bits), 32), word.half_exponent);
  return b.bcsel(b.fneu(x, 0.0), exponent, 0);
}

nir_def* build_significand(nir_builder& b, nir_def* x) {
  const exponent_word word = top_word(b, x);
  const unsigned sign_and_mantissa = bit(word.bits->bit_size - 1) | bit_mask(word.mantissa_bits);
  nir_def* scaled = b.ior(b.iand(word.bits, sign_and_mantissa), word.half_exponent << word.mantissa_bits);
  nir_def* top = b.bcsel(b.iand(b.flt(0.0, b.fabs(x)), b.fisfinite(x)), scaled, word.bits);
  return x->bit_size == 64 ? b.pack_64_2x32_split(b.unpack_64_2x32_split_x(x), top) : top;
}

}  // namespace

bool nir_lower_frexp(nir_shader* shader) {
  return nir_run_instruction_pass<nir_alu_instr>(shader, nir_metadata_control_flow, [](nir_builder& b, auto& alu) {
    if (alu.op != nir_op_frexp_exp && alu.op != nir_op_frexp_sig) return false;
    nir_def* x = nir_builder_alu_src_as_def(b, &alu, 0);
    nir_def_replace(&alu.def, alu.op == nir_op_frexp_exp ? build_exponent(b, x) : build_significand(b, x));
    return true;
  });
}

}  // namespace brelind
