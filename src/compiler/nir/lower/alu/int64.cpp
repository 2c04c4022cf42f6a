/*
 * Expands 64-bit integer instructions, conversions and subgroup intrinsics into work on low and
 * high 32-bit words. For each instruction an option bit is found and tested against the mask of
 * the compiler options; on a match a builder made from the pass's own builds the replacement. The
 * builder's helpers split their operands, work on the words with explicit carries and borrows, and
 * pack the result. Several of them build 64-bit additions, shifts or negations themselves and
 * leave those to be lowered afterwards.
 */
#include "compiler/nir/lower/alu/int64.h"

#include "compiler/nir/analysis/lowering_options.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/alu/halves.h"

namespace brelind {

namespace {

// The 64-bit instructions that these sequences build are lowered in turn, if the options say so.
struct int64_builder : nir_halves_builder {
  using nir_halves_builder::nir_halves_builder;

  // The low sum wraps exactly when it ends up below an operand, which gives the carry: 0xffffffff
  // + 1 is 0, less than 0xffffffff, so 1 goes to the high word.
  nir_def* add(nir_def* x, nir_def* y) {
    nir_def* low = iadd(lo(x), lo(y));
    return pack(low, iadd(b2i32(ult(low, lo(x))), iadd(hi(x), hi(y))));
  }

  nir_def* subtract(nir_def* x, nir_def* y) {
    // The borrow is taken when the low word of y exceeds that of x.
    return pack(isub(lo(x), lo(y)), isub(isub(hi(x), hi(y)), b2i32(ult(lo(x), lo(y)))));
  }

  nir_def* is_negative(nir_def* x) { return ilt(hi(x), 0); }

  // Signedness matters only in the high words, which `high_words` compares. The low words carry no
  // sign and are compared unsigned, and only count when the high words are equal.
  nir_def* less(nir_op high_words, nir_def* x, nir_def* y) {
    return ior(alu(high_words, {hi(x), hi(y)}), iand(ieq(hi(x), hi(y)), ult(lo(x), lo(y))));
  }

  nir_def* multiply(nir_def* x, nir_def* y) {
    nir_def* low = umul_2x32_64(lo(x), lo(y));
    // The product of the two high words is a multiple of 2^64 and drops out. Of the cross products
    // only the low 32 bits can reach the result.
    return pack(lo(low), iadd(hi(low), iadd(imul(lo(x), hi(y)), imul(hi(x), lo(y)))));
  }

  nir_def* multiply_high(nir_def* x, nir_def* y, bool is_signed) {
    // Neither partial sum can overflow: a product of two words is at most (2^32 - 1)^2, which
    // leaves room for one more word. That is why the middle products are added one after the
    // other, with only the low word of the first passed on to the second.
    nir_def* first = iadd(umul_2x32_64(hi(x), lo(y)), pack(umul_high(lo(x), lo(y)), 0));
    nir_def* second = iadd(umul_2x32_64(lo(x), hi(y)), pack(lo(first), 0));
    nir_def* high = iadd(iadd(umul_2x32_64(hi(x), hi(y)), pack(hi(first), 0)), pack(hi(second), 0));
    // Read as unsigned, a negative factor is too large by 2^64.
    return is_signed ? isub(isub(high, bcsel(is_negative(x), y, 0)), bcsel(is_negative(y), x, 0)) : high;
  }

  // A 32-bit shift takes its count modulo 32.
  nir_def* shift(nir_op op, nir_def* x, nir_def* count) {
    const bool left = op == nir_op_ishl;
    // Bits leave `from` and enter `to`: low to high for a left shift, high to low for a right one.
    // `to` is shifted logically even for ishr, since the sign sits in the other word.
    nir_def *from = left ? lo(x) : hi(x), *to = left ? hi(x) : lo(x);
    const nir_op along = left ? nir_op_ishl : nir_op_ushr, back = left ? nir_op_ushr : nir_op_ishl;
    // Moves by 32 - count in two steps, 1 and then 31 - count, because a single shift by 32 would
    // act as a shift by 0 when count is 0. For count 8 the steps are 1 and 23, together 24.
    nir_def* crossing = alu(back, {alu(back, {from, 1}), inot(count)});
    nir_def* moved = alu(op, {from, count});
    // From 32 up, `moved` is already shifted by count - 32 and belongs in the other word. A left
    // shift by 40 puts the low word shifted by 8 into the high word and clears the low one.
    nir_def* whole_word = ine(iand(count, 32), 0);
    nir_def* new_to = bcsel(whole_word, moved, ior(alu(along, {to, count}), crossing));
    nir_def* new_from = bcsel(whole_word, op == nir_op_ishr ? ishr(from, 31) : imm_int(0), moved);
    return left ? pack(new_from, new_to) : pack(new_to, new_from);
  }

  struct division {
    nir_def* quotient;
    nir_def* remainder;
  };

  // Thirty-two steps of long division, where `applies`. `top_word` of the divisor limits how far it can be shifted.
  division divide_word(nir_def* n, nir_def* d, nir_def* top_word, nir_def* applies) {
    nir_def *quotient = imm_zero(n->num_components, 32), *top_bit = ufind_msb(top_word);
    for (int i = 31; i >= 0; i--) {
      nir_def* shifted = ishl_imm(d, i);
      // The divisor may only be shifted while its top bit stays within the word; otherwise lost
      // bits would make a small value seem to fit. With top bit 4, steps above i = 27 are skipped.
      // A zero top word gives -1 and limits nothing. Components where `applies` is false keep n
      // and a zero quotient.
      nir_def* fits = iand(iand(applies, uge(n, shifted)), ige(31 - i, top_bit));
      n = bcsel(fits, isub(n, shifted), n);
      quotient = bcsel(fits, ior(quotient, bit(i)), quotient);
    }
    return {quotient, n};
  }

  // Divides word by word. With n = 0x5_00000000 and d = 2, the high word gives quotient 2 and
  // remainder 1, then 0x1_00000000 / 2 gives 0x80000000, together 0x2_80000000. A zero divisor
  // passes each test, so the quotient is all ones and the remainder is n.
  division divide(nir_def* n, nir_def* d) {
    nir_def *n_high = hi(n), *zero = imm_zero(n->num_components, 32);
    // Otherwise the quotient fits in the low word, and the high word of n goes whole into the
    // second step. The branch skips the first 32 steps when no component needs them.
    nir_def* has_high_quotient = iand(ieq(hi(d), 0), uge(n_high, lo(d)));
    division high;
    if_then(bany(has_high_quotient), [&] { high = divide_word(n_high, lo(d), lo(d), has_high_quotient); });
    high = {nir_build_if_phi(*this, high.quotient, zero), nir_build_if_phi(*this, high.remainder, n_high)};
    const division low = divide_word(pack(lo(n), high.remainder), d, hi(d), imm_bool(true));
    return {pack(low.quotient, high.quotient), low.remainder};
  }

  nir_def* divide_signed(nir_op op, nir_def* x, nir_def* y) {
    // The most negative value has no positive counterpart, but its iabs read as unsigned is 2^63,
    // which the unsigned division handles rightly.
    const auto [quotient, remainder] = divide(iabs(x), iabs(y));
    nir_def* signs_differ = ixor(is_negative(x), is_negative(y));
    if (op == nir_op_idiv) return bcsel(signs_differ, ineg(quotient), quotient);
    nir_def* rest = bcsel(is_negative(x), ineg(remainder), remainder);
    // irem takes the sign of x and imod that of y. For -7 and 3 the remainder is 1, so irem gives
    // -1 and imod -1 + 3 = 2; a zero remainder needs no such step.
    return op == nir_op_irem ? rest : bcsel(iand(signs_differ, ine(remainder, 0)), iadd(rest, y), rest);
  }

  nir_def* widen(nir_def* x, bool is_signed) {
    x = is_signed ? i2i(x, 32) : u2u(x, 32);
    return pack(x, is_signed ? ishr(x, 31) : imm_int(0));
  }

  nir_def* extract(nir_op op, nir_def* x, unsigned index) {
    // Index and word go together: byte 6 is byte 2 of the high word, and 16-bit part 1 is still in
    // the low word.
    const unsigned per_word = op == nir_op_extract_i8 || op == nir_op_extract_u8 ? 4 : 2;
    return widen(alu(op, {index < per_word ? lo(x) : hi(x), index % per_word}),
                 op == nir_op_extract_i8 || op == nir_op_extract_i16);
  }

  nir_def* from_float(nir_def* x, bool is_signed) {
    constexpr double word = 0x1p32;
    // Works on the magnitude, so that both words are converted as unsigned, and puts the sign back
    // at the end. For 1.5 * 2^32 the words are 0x80000000 and 1. A finite half is at most 65504
    // and needs only the low word; 2^32 is also beyond its range.
    nir_def* whole = is_signed ? fabs(ftrunc(x)) : ftrunc(x);
    nir_def* magnitude =
        x->bit_size == 16 ? pack(f2u32(whole), 0) : pack(f2u32(frem(whole, word)), f2u32(fmul(whole, 1 / word)));
    return is_signed ? bcsel(flt(x, 0.0), ineg(magnitude), magnitude) : magnitude;
  }

  // Whether dropping the low bits of `x` rounds up, to the nearest with ties to even.
  nir_def* rounds_up(nir_def* x, nir_def* dropped_bits) {
    nir_def* unit = ishl(imm_int(1, 64), dropped_bits);
    nir_def *half = ushr(unit, 1), *dropped = iand(x, isub(unit, 1));
    // With nothing dropped, `half` and `dropped` are both 0 and would look like a tie. For x = 6
    // and two bits, dropped 2 is a tie and bit 4 is set, so it rounds up to 8; x = 10 is a tie
    // with that bit clear and stays at 8.
    nir_def* is_tie = iand(ieq(dropped, half), ine(dropped_bits, 0));
    return ior(ult(half, dropped), iand(is_tie, ine(iand(x, unit), 0)));
  }

  nir_def* unsigned_to_float(nir_def* x, unsigned bit_size) {
    const int fraction_bits = bit_size == 64 ? 52 : bit_size == 32 ? 23 : 10;
    nir_def* power = ufind_msb(x);
    // At most fraction_bits + 1 bits are kept, so the conversion of `kept` and the scaling by a
    // power of two add no rounding of their own. For 16777219 to 32 bits, one bit is dropped,
    // 8388609 ties upward to 8388610, and the result is 16777220.
    nir_def* dropped_bits = imax(isub(power, fraction_bits), 0);
    nir_def* kept = ushr(x, dropped_bits);
    if (bit_size < 64) kept = lo(kept);
    if (!float_mode_has(shader->info.float_controls_execution_mode, FLOAT_MODE_ROUND_TO_ZERO_FP16, bit_size))
      kept = iadd(kept, b2i(rounds_up(x, dropped_bits), kept->bit_size));
    if (bit_size < 64) return fmul(u2f(kept, bit_size), fexp2(u2f(dropped_bits, bit_size)));

    // The leading bit, and any carry out of the rounding, add themselves to the exponent.
    constexpr int exponent_bias = 1023, exponent_shift = 20;
    kept = ishl(kept, imax(isub(fraction_bits, power), 0));
    nir_def* high = iadd(hi(kept), ishl(iadd(power, exponent_bias - 1), exponent_shift));
    // Zero has no leading bit, so power is -1 and the computed exponent would be meaningless. One
    // gives power 0 and a high word of 0x3ff00000.
    return pack(lo(kept), bcsel(ilt(power, 0), 0, high));
  }

  nir_def* signed_to_float(nir_def* x, unsigned bit_size) {
    nir_def* magnitude = unsigned_to_float(iabs(x), bit_size);
    return bcsel(is_negative(x), fneg(magnitude), magnitude);
  }

  nir_def* expand(const nir_alu_instr& instr) {
    auto source = [&](unsigned i) {
      return i < instr.src.size() ? nir_builder_alu_src_as_def(*this, &instr, i) : nullptr;
    };
    nir_def *x = source(0), *y = source(1), *z = source(2);
    const unsigned bit_size = instr.def.bit_size;
    switch (const nir_op op = instr.op) {
      case nir_op_iadd: return add(x, y);
      case nir_op_isub: return subtract(x, y);
      case nir_op_ineg: return subtract(imm_int(0, 64), x);
      case nir_op_iabs: return bcsel(is_negative(x), ineg(x), x);
      // The high word is 0 or -1 from the sign, and the low word is that with 1 or-ed in unless x
      // is zero, giving 1, 0 or -1.
      case nir_op_isign: return pack(ior(ishr(hi(x), 31), b2i32(ine(ior(lo(x), hi(x)), 0))), ishr(hi(x), 31));
      case nir_op_iand:
      case nir_op_ior:
      case nir_op_ixor: return pack(alu(op, {lo(x), lo(y)}), alu(op, {hi(x), hi(y)}));
      case nir_op_inot: return pack(inot(lo(x)), inot(hi(x)));
      case nir_op_bcsel: return pack(bcsel(x, lo(y), lo(z)), bcsel(x, hi(y), hi(z)));
      case nir_op_ieq: return iand(ieq(hi(x), hi(y)), ieq(lo(x), lo(y)));
      case nir_op_ine: return ior(ine(hi(x), hi(y)), ine(lo(x), lo(y)));
      case nir_op_ilt:
      case nir_op_ult: return less(op, x, y);
      case nir_op_ige: return inot(less(nir_op_ilt, x, y));
      case nir_op_uge: return inot(less(nir_op_ult, x, y));
      case nir_op_imin: return bcsel(ilt(x, y), x, y);
      case nir_op_imax: return bcsel(ilt(x, y), y, x);
      case nir_op_umin: return bcsel(ult(x, y), x, y);
      case nir_op_umax: return bcsel(ult(x, y), y, x);
      case nir_op_imul:
      case nir_op_amul: return multiply(x, y);
      case nir_op_imul_2x32_64: return pack(imul(x, y), imul_high(x, y));
      case nir_op_umul_2x32_64: return pack(imul(x, y), umul_high(x, y));
      case nir_op_imul_high:
      case nir_op_umul_high: return multiply_high(x, y, op == nir_op_imul_high);
      case nir_op_ishl:
      case nir_op_ishr:
      case nir_op_ushr: return shift(op, x, y);
      case nir_op_udiv: return divide(x, y).quotient;
      case nir_op_umod: return divide(x, y).remainder;
      case nir_op_idiv:
      case nir_op_imod:
      case nir_op_irem: return divide_signed(op, x, y);
      case nir_op_bit_count: return iadd(bit_count(lo(x)), bit_count(hi(x)));
      // A word without a set bit gives -1, which stays -1 with 32 or-ed in.
      case nir_op_find_lsb: return umin(find_lsb(lo(x)), ior(find_lsb(hi(x)), 32));
      // The signed maximum lets a word without a set bit lose with its -1. The high word wins
      // whenever it has one, as 32 is or-ed into its position.
      case nir_op_ufind_msb: return imax(ufind_msb(lo(x)), ior(ufind_msb(hi(x)), 32));
      case nir_op_extract_i8:
      case nir_op_extract_u8:
      case nir_op_extract_i16:
      case nir_op_extract_u16: return extract(op, x, instr.src[1].scalar(0).const_uint());
      default: return instr.info().is_conversion() ? expand_conversion(instr.info(), x, bit_size) : nullptr;
    }
  }

  // Bools go first, as they become 0 or 1 whatever the target. Between integers, the type of the
  // source decides how the high word is filled when widening, and narrowing just drops it.
  nir_def* expand_conversion(const nir_op_info& info, nir_def* x, unsigned bit_size) {
    const nir_alu_type from = nir_alu_type_base(info.input_types[0]), to = nir_alu_type_base(info.output_type);
    if (from == nir_type_bool) return pack(b2i32(x), 0);
    if (from == nir_type_float) return from_float(x, to == nir_type_int);
    if (to == nir_type_float)
      return from == nir_type_int ? signed_to_float(x, bit_size) : unsigned_to_float(x, bit_size);
    if (x->bit_size < 64) return widen(x, from == nir_type_int);
    return bit_size == 64 ? x : u2u(lo(x), bit_size);
  }

  nir_def* expand(const nir_intrinsic_instr& instr) {
    nir_def* x = instr.src[0].ssa;
    const bool is_vote = instr.intrinsic == nir_intrinsic_vote_ieq;
    auto on = [&](nir_def* part) {
      return &nir_reissue_intrinsic(*this, instr, instr.num_components, {part}, 0, is_vote ? 0 : 32)->def;
    };
    if (is_vote) return iand(on(lo(x)), on(hi(x)));
    // Shuffles, broadcasts and bitwise reductions treat each bit on its own, so the halves can go
    // separately. An addition carries from the low half to the high one and cannot.
    if (!instr.has_reduction_op() || instr.reduction_op() != nir_op_iadd) return pack(on(lo(x)), on(hi(x)));

    // Chunks of 24 bits leave room for the carries of 256 invocations.
    constexpr unsigned chunk_bits = 24;
    nir_def* sum = imm_int(0, 64);
    // Chunks start at bits 0, 24 and 48, the last holding 16 bits. Each is reduced in 32 bits and
    // shifted back into place, where the 64-bit additions bring the carries together; whatever
    // passes bit 63 drops out, as in the full sum.
    for (unsigned first = 0; first < 64; first += chunk_bits)
      sum = iadd(sum, ishl_imm(pack(on(iand(lo(ushr_imm(x, first)), bit_mask(chunk_bits))), 0), first));
    return sum;
  }
};

uint32_t option_bit(const nir_alu_instr& alu, const nir_shader_compiler_options& options) {
  if (alu.op == nir_op_amul && options.native_amul) return 0;
  // Comparisons, bit counts and conversions go by their integer operand.
  const bool reads_int64 =
      alu.src[0].ssa->bit_size == 64 && nir_alu_type_base(alu.info().input_types[0]) != nir_type_float;
  // The result is tested too, as the first source of a bcsel is its condition and that of a
  // widening conversion is narrower. Arithmetic on 64-bit floats matches neither test.
  const bool gives_int64 = alu.def.bit_size == 64 && nir_alu_type_base(alu.info().output_type) != nir_type_float;
  return reads_int64 || gives_int64 ? nir_lower_int64_op_option_bit(alu.op) : 0;
}

uint32_t option_bit(const nir_intrinsic_instr& instr) {
  if (instr.src.empty() || instr.src[0].ssa->bit_size != 64) return 0;
  switch (instr.intrinsic) {
    case nir_intrinsic_vote_ieq: return lower_int64_vote_ieq;
    case nir_intrinsic_quad_broadcast:
    case nir_intrinsic_quad_swap_diagonal:
    case nir_intrinsic_quad_swap_horizontal:
    case nir_intrinsic_quad_swap_vertical:
    case nir_intrinsic_read_first_invocation:
    case nir_intrinsic_read_invocation:
    case nir_intrinsic_read_invocation_cond_vyre:
    case nir_intrinsic_rotate:
    case nir_intrinsic_shuffle:
    case nir_intrinsic_shuffle_down:
    case nir_intrinsic_shuffle_up:
    case nir_intrinsic_shuffle_xor: return lower_int64_subgroup_shuffle;
    default: break;
  }
  // Reductions other than additions and bitwise ones, such as minimum or multiplication, get no
  // bit and stay as they are.
  if (!instr.has_reduction_op()) return 0;
  const nir_op op = instr.reduction_op();
  if (op == nir_op_iand || op == nir_op_ior || op == nir_op_ixor) return lower_int64_scan_bitwise;
  return op == nir_op_iadd ? uint32_t{lower_int64_scan_iadd} : 0;
}

}  // namespace

bool nir_lower_int64(nir_shader* shader) {
  const nir_shader_compiler_options& options = *shader->options;
  const uint32_t mask = options.int64_expand_mask;
  return mask &&
         nir_shader_lower_filtered_instructions(shader, nullptr, [&](nir_builder& b, nir_instr& instr) -> nir_def* {
           if (auto* alu = instr.as<nir_alu_instr>(); alu && (option_bit(*alu, options) & mask))
             return int64_builder(b).expand(*alu);
           if (auto* intrinsic = instr.as<nir_intrinsic_instr>(); intrinsic && (option_bit(*intrinsic) & mask))
             return int64_builder(b).expand(*intrinsic);
           return nullptr;
         });
}

}  // namespace brelind
