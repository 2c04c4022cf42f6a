#include "compiler/nir/lower/alu/frexp.h"

#include "compiler/nir/core/pass.h"

namespace brelind {

namespace {

// The word of a float that holds its sign and exponent.
struct exponent_word {
  nir_def* bits;
  unsigned mantissa_bits;  // below the exponent, in this word
  unsigned half_exponent;  // the biased exponent of 0.5
  unsigned exponent_mask;  // of the biased exponent, once shifted down
};

exponent_word top_word(nir_builder& b, nir_def* x) {
  if (x->bit_size == 64) return {b.unpack_64_2x32_split_y(x), 20, 1022, 0x7ff};
  return x->bit_size == 32 ? exponent_word{x, 23, 126, 0xff} : exponent_word{x, 10, 14, 0x1f};
}

nir_def* biased_exponent(nir_builder& b, const exponent_word& word) {
  return b.iand(b.ushr(word.bits, word.mantissa_bits), word.exponent_mask);
}

// Zeros and denormals, which GLSL lets a shader flush to zero, give a zero significand and exponent. The tests are
// on the bits, so that they agree with each other whether or not the target's comparisons flush denormals.
nir_def* build_exponent(nir_builder& b, nir_def* x) {
  const exponent_word word = top_word(b, x);
  nir_def* biased = biased_exponent(b, word);
  nir_def* exponent = b.isub(b.u2u(biased, 32), word.half_exponent);
  return b.bcsel(b.ieq(biased, 0), b.imm_int(0), exponent);
}

nir_def* build_significand(nir_builder& b, nir_def* x) {
  const exponent_word word = top_word(b, x);
  const unsigned sign = bit(word.bits->bit_size - 1);
  nir_def* biased = biased_exponent(b, word);
  nir_def* scaled =
      b.ior(b.iand(word.bits, sign | bit_mask(word.mantissa_bits)), word.half_exponent << word.mantissa_bits);
  // Infinities and NaNs stay as they are.
  nir_def* top =
      b.bcsel(b.ieq(biased, 0), b.iand(word.bits, sign), b.bcsel(b.ieq(biased, word.exponent_mask), word.bits, scaled));
  if (x->bit_size != 64) return top;
  return b.pack_64_2x32_split(b.bcsel(b.ieq(biased, 0), b.imm_int(0), b.unpack_64_2x32_split_x(x)), top);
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
