/*
 * Expands bit counts, bit reversal, high products and float minimum or maximum where the compiler
 * options ask for it. The pass returns at once if none of the four options is set. Otherwise it
 * gives the builder the float settings of each instruction, and `expand` returns either a
 * replacement or null, which leaves the instruction alone.
 */
#include "compiler/nir/lower/alu_by_options.h"

#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

constexpr uint32_t signed_zero_flags =
    FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP16 | FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP32 | FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP64;

// The lower of every two neighbouring groups of `width` bits: 0x5555..., 0x3333..., 0x0f0f...
constexpr uint64_t low_groups(unsigned width) { return UINT64_MAX / (bit64(width) + 1); }

// Adds up counts in ever wider groups, for 8 to 64 bits. For the byte 0xff the steps give 0xaa (2
// per pair), 0x44 (4 per nibble) and 8.
nir_def* count_bits(nir_builder& b, nir_def* x) {
  if (x->bit_size == 1) return b.b2i32(x);
  constexpr uint64_t one_in_each_byte = UINT64_MAX / UINT8_MAX;
  // A pair with bits a and b is worth 2a + b, so taking away a leaves a + b.
  x = b.isub(x, b.iand(b.ushr(x, 1), low_groups(1)));
  nir_def* upper_pairs = b.iand(b.ushr(x, 2), low_groups(2));
  x = b.iadd(b.iand(x, low_groups(2)), upper_pairs);
  // Two nibble counts add up to at most 8, which fits in a nibble, so masking can wait until after
  // the addition.
  x = b.iand(b.iadd(x, b.ushr(x, 4)), low_groups(4));
  // The multiplication adds all bytes into the top one. The total is at most 64, so that byte
  // cannot overflow.
  return b.u2u(b.ushr(b.imul(x, one_in_each_byte), x->bit_size - 8), 32);
}

nir_def* reverse_word(nir_builder& b, nir_def* x) {
  // Swaps neighbouring groups of 1, 2, 4, 8 and 16 bits. Bit 0 moves to 1, 3, 7, 15 and finally
  // 31.
  for (unsigned width = 1; width < 32; width *= 2) {
    nir_def* moved_down = b.iand(b.ushr(x, width), low_groups(width));
    x = b.ior(moved_down, b.ishl(b.iand(x, low_groups(width)), width));
  }
  return x;
}

// Zeros compare equal as floats, but as integers -0 is the smaller.
nir_def* order_signed_zeros(nir_builder& b, nir_op op, nir_def* x, nir_def* y) {
  nir_def* equal = b.feq(x, y);
  nir_def* by_bits = op == nir_op_fmin ? b.imin(x, y) : b.imax(x, y);
  // The new instruction must not carry the flag that `expand` tests, or it would qualify for the
  // same expansion again.
  b.fp_fast_math &= ~signed_zero_flags;
  return b.bcsel(equal, by_bits, b.alu(op, {x, y}));
}

// Schoolbook multiplication by halves; none of the partial sums can overflow.
nir_def* unsigned_high_product(nir_builder& b, nir_def* x, nir_def* y) {
  const unsigned half = x->bit_size / 2;
  auto low = [&](nir_def* value) { return b.iand(value, bit_mask64(half)); };
  auto high = [&](nir_def* value) { return b.ushr(value, half); };
  nir_def *x0 = low(x), *x1 = high(x), *y0 = low(y), *y1 = high(y);
  // For 0xffffffff squared, first is 0xfffeffff and second 0xffff0000, and the result is
  // 0xfffe0001 + 0xfffe + 0xffff = 0xfffffffe.
  nir_def* first = b.iadd(b.imul(x1, y0), high(b.imul(x0, y0)));
  nir_def* second = b.iadd(b.imul(x0, y1), low(first));
  return b.iadd(b.iadd(b.imul(x1, y1), high(first)), high(second));
}

nir_def* high_product(nir_builder& b, bool is_signed, nir_def* x, nir_def* y) {
  const unsigned bits = x->bit_size;
  if (bits < 32) {
    auto widen = [&](nir_def* value) { return is_signed ? b.i2i32(value) : b.u2u32(value); };
    // The full product fits in 32 bits. The kind of right shift does not matter, as the narrowing
    // drops the bits it fills in.
    return b.u2u(b.ishr(b.imul(widen(x), widen(y)), bits), bits);
  }
  nir_def* product = unsigned_high_product(b, x, y);
  if (!is_signed) return product;
  // Read as unsigned, a negative factor is 2^bits too large, which adds the other factor to the high half.
  auto excess = [&](nir_def* factor, nir_def* other) { return b.iand(b.ishr(factor, bits - 1), other); };
  // The shifted sign is a mask of all ones or zeros. For -1 times 5 in 32 bits the unsigned high
  // half is 4, and 4 - 5 gives -1.
  return b.isub(product, b.iadd(excess(x, y), excess(y, x)));
}

nir_def* expand(nir_builder& b, const nir_alu_instr& alu) {
  auto src = [&](unsigned i) { return nir_builder_alu_src_as_def(b, &alu, i); };
  const nir_shader_compiler_options& options = b.options();
  switch (alu.op) {
    case nir_op_bit_count: return options.expand_bit_count ? count_bits(b, src(0)) : nullptr;
    case nir_op_bitfield_reverse: return options.expand_bitfield_reverse ? reverse_word(b, src(0)) : nullptr;
    case nir_op_imul_high:
    case nir_op_umul_high:
      return options.expand_mul_high ? high_product(b, alu.op == nir_op_imul_high, src(0), src(1)) : nullptr;
    case nir_op_fmin:
    case nir_op_fmax:
      if (!options.expand_fminmax_signed_zero ||
          !float_mode_has(alu.fp_fast_math, FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP16, alu.def.bit_size))
        return nullptr;
      return order_signed_zeros(b, alu.op, src(0), src(1));
    default: return nullptr;
  }
}

}  // namespace

bool nir_lower_alu_by_options(nir_shader* shader) {
  const nir_shader_compiler_options& options = *shader->options;
  if (!options.expand_bit_count && !options.expand_bitfield_reverse && !options.expand_mul_high &&
      !options.expand_fminmax_signed_zero)
    return false;
  return nir_run_instruction_pass<nir_alu_instr>(shader, nir_metadata_control_flow,
                                                 [](nir_builder& b, nir_alu_instr& alu) {
                                                   // Set anew for each instruction, before `expand`
                                                   // builds anything, as order_signed_zeros changes the
                                                   // flags of this same builder.
                                                   b.exact = alu.exact;
                                                   b.fp_fast_math = alu.fp_fast_math;
                                                   nir_def* replacement = expand(b, alu);
                                                   if (replacement) nir_def_replace(&alu.def, replacement);
                                                   return replacement != nullptr;
                                                 });
}

}  // namespace brelind
