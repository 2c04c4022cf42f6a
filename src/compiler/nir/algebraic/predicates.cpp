/*
 * Answers the questions that rules ask about a matched instruction or operand before they may
 * apply. Tests of an instruction mostly walk the uses of its result, some of them through a few
 * further instructions. Tests of a constant look at the matched components alone, not at the whole
 * vector, and several also require that the instruction reads the operand as a certain type. The
 * remaining operand tests look at the producing instruction or ask the float-class analysis, whose
 * cache comes in with the operand. Nothing here changes the shader, and a doubtful case is mostly
 * answered with false, which leaves the code as it is.
 */
#include "compiler/nir/algebraic/predicates.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "compiler/nir/analysis/bits_used.h"

namespace brelind {
namespace {

// Bounds the recursion through users, which could otherwise visit long or widely branching chains
// for a single test.
constexpr unsigned max_use_depth = 8;

// True for a value without uses.
bool all_uses(const nir_def& def, auto accepts) { return std::ranges::all_of(def.uses, accepts); }

// An if condition has no parent instruction, so it must be ruled out before asking for one.
bool is_used_by(const nir_src& use, nir_op op) { return !use.is_if() && use.parent_instr()->as(op); }

bool feeds_only_fadd(const nir_def& def, unsigned depth) {
  // Running out of depth counts as a refusal, as the uses further on are unknown.
  return depth > 0 && all_uses(def, [&](const nir_src& use) {
           const bool is_modifier = is_used_by(use, nir_op_fneg) || is_used_by(use, nir_op_fabs);
           return is_modifier ? feeds_only_fadd(use.user<nir_alu_instr>()->def, depth - 1)
                              : is_used_by(use, nir_op_fadd);
         });
}

bool is_derivative(nir_intrinsic_op op) {
  return op == nir_intrinsic_ddx || op == nir_intrinsic_ddx_coarse || op == nir_intrinsic_ddx_fine ||
         op == nir_intrinsic_ddy || op == nir_intrinsic_ddy_coarse || op == nir_intrinsic_ddy_fine;
}

bool feeds_only_floats(const nir_def& def, unsigned depth) {
  return all_uses(def, [&](const nir_src& use) {
    // Among intrinsics, the derivatives are accepted as float users; any other one refuses.
    if (const auto* intrinsic = use.user<nir_intrinsic_instr>()) return is_derivative(intrinsic->intrinsic);
    const auto* alu = use.user<nir_alu_instr>();
    // A use that is neither an intrinsic nor an ALU instruction, such as an if condition or a phi,
    // refuses.
    if (!alu) return false;
    // The use is itself an element of the instruction's source array, so its distance from the
    // start is the operand number.
    const size_t index = static_cast<const nir_alu_src*>(&use) - alu->src.data();
    // Operand 0 of a bcsel is the condition. Operands 1 and 2 pass through unchanged, so the users
    // of the result decide how they are read.
    if (alu->op == nir_op_bcsel) return index > 0 && depth > 0 && feeds_only_floats(alu->def, depth - 1);
    return nir_alu_type_base(alu->info().input_types[index]) == nir_type_float;
  });
}

bool is_integer_type(nir_alu_type base) { return base == nir_type_int || base == nir_type_uint; }

// False for a value that is not constant, whatever `accepts` would say.
bool each_constant(const nir_matched_src& src, auto accepts) {
  return src.def()->is_const() &&
         std::ranges::all_of(src.components, [&](unsigned c) { return accepts(nir_scalar{src.def(), c}); });
}

// The type is the one with which the instruction reads the operand; the same bits read as an
// integer are refused.
bool each_float(const nir_matched_src& src, auto accepts) {
  return src.type() == nir_type_float && each_constant(src, [&](nir_scalar k) { return accepts(k.const_float()); });
}

bool half_is_filled(const nir_matched_src& src, bool high, bool with_ones) {
  const unsigned half = src.def()->bit_size / 2;
  return each_constant(src, [&](nir_scalar k) {
    // For 0xffff0000 at 32 bits, `half` is 16: the low half is filled with zeros and the high half
    // with ones.
    return extract_bits(k.const_uint(), high ? half : 0, half) == (with_ones ? bit_mask64(half) : 0);
  });
}

bool has_low_bits_clear(const nir_matched_src& src, unsigned bits) {
  return each_constant(src, [&](nir_scalar k) { return extract_bits(k.const_uint(), 0, bits) == 0; });
}

// An immediate of 16 bits is read either as signed or as unsigned, so all components must fit the one reading.
// Values of `fitting_size` bits or fewer always fit.
bool scaled_fits_16bit_immediate(const nir_matched_src& src, int64_t factor, unsigned fitting_size) {
  if (src.def()->is_const() && src.def()->bit_size <= fitting_size) return true;
  const auto fits = [&](int64_t low, int64_t high) {
    return each_constant(src, [&](nir_scalar k) {
      int64_t value;
      // A product that overflows 64 bits is refused rather than compared after wrapping.
      return !__builtin_mul_overflow(k.const_int(), factor, &value) && value >= low && value <= high;
    });
  };
  // With a factor of 1, 40000 alone fits the unsigned range and -1 alone the signed one, but a
  // vector of both fits neither and is refused.
  return fits(INT16_MIN, INT16_MAX) || fits(0, UINT16_MAX);
}

// The value behind any number of negations.
const nir_def* unnegated(const nir_def* value) {
  while (const nir_alu_instr* negation = value->as(nir_op_fneg)) value = negation->src[0].ssa;
  return value;
}

// Asks about the operand as this instruction reads it, hence the instruction and the operand's
// index rather than the bare value.
nir_float_class known(const nir_matched_src& src) { return nir_analyze_float_class(src.cache, &src.alu, src.index); }

bool is_number_in(const nir_matched_src& src, nir_range_class range) {
  const nir_float_class value = known(src);
  // The range leaves NaN open, so both facts are needed.
  return value.is_not_nan && value.is(range);
}

}  // namespace

bool def_used_once(const nir_alu_instr& alu) { return alu.def.has_single_use(); }
bool def_is_scalar(const nir_alu_instr& alu) { return alu.def.num_components == 1; }
bool def_has_two_components(const nir_alu_instr& alu) { return alu.def.num_components == 2; }
// The analysis gives a mask of the bits that users read; a mask of at most 0xff has none above bit
// 7.
bool def_only_low_8_bits_used(const nir_alu_instr& alu) { return nir_def_bits_used(&alu.def) <= UINT8_MAX; }
bool def_only_low_16_bits_used(const nir_alu_instr& alu) { return nir_def_bits_used(&alu.def) <= UINT16_MAX; }
bool def_used_only_by_iadd(const nir_alu_instr& alu) {
  // An if condition is accepted here, unlike in the fadd test below.
  return all_uses(alu.def, [](const nir_src& use) { return use.is_if() || is_used_by(use, nir_op_iadd); });
}
bool def_used_only_by_fadd(const nir_alu_instr& alu) { return feeds_only_fadd(alu.def, max_use_depth); }
bool def_used_only_as_float(const nir_alu_instr& alu) { return feeds_only_floats(alu.def, max_use_depth); }
bool def_not_used_by_if(const nir_alu_instr& alu) {
  return all_uses(alu.def, [](const nir_src& use) { return !use.is_if(); });
}
bool def_has_non_fsat_use(const nir_alu_instr& alu) {
  // False for a value without uses, and for one whose uses are all fsat or if conditions.
  return std::ranges::any_of(alu.def.uses,
                             [](const nir_src& use) { return !use.is_if() && !is_used_by(use, nir_op_fsat); });
}
bool instr_no_signed_wrap(const nir_alu_instr& alu) { return alu.no_signed_wrap; }

// The bits of a float or a Boolean are no number of this kind.
bool src_const_is_positive_power_of_two(const nir_matched_src& src) {
  const nir_alu_type type = src.type();
  return is_integer_type(type) && each_constant(src, [&](nir_scalar k) {
           // The sign matters for the top bit: 0x80000000 is 2^31 as a uint but negative as an
           // int.
           return type == nir_type_int ? is_power_of_two(k.const_int()) : is_power_of_two(k.const_uint());
         });
}
bool src_const_is_negative_power_of_two(const nir_matched_src& src) {
  return src.type() == nir_type_int && each_constant(src, [](nir_scalar k) {
           // The lowest integer of the width is ruled out first, because its negation does not fit
           // that width; at 64 bits, negating it would overflow. -8 passes, as 8 is a power of
           // two.
           return k.const_int() > int_min_of_width(k.def->bit_size) && is_power_of_two(-k.const_int());
         });
}
bool src_const_has_two_bits_set(const nir_matched_src& src) {
  // Counts raw bits whatever the type: 40 is 32 + 8 and passes.
  return each_constant(src, [](nir_scalar k) { return std::popcount(k.const_uint()) == 2; });
}
bool src_const_is_odd(const nir_matched_src& src) {
  return is_integer_type(src.type()) && each_constant(src, [](nir_scalar k) { return k.const_uint() % 2 == 1; });
}
bool src_const_lt_32(const nir_matched_src& src) {
  // Read as unsigned, so a negative number is large and fails.
  return each_constant(src, [](nir_scalar k) { return k.const_uint() < 32; });
}
bool src_const_mod32_nonzero(const nir_matched_src& src) {
  return each_constant(src, [](nir_scalar k) { return k.const_uint() % 32 != 0; });
}
bool src_const_mod32_at_least_2(const nir_matched_src& src) {
  // Takes the four bits from bit 1 up, so the value modulo 32 must be 2 or more: 34 passes, while
  // 33 leaves 1 and fails.
  return each_constant(src, [](nir_scalar k) { return extract_bits(k.const_uint(), 1, 4) != 0; });
}
// Zero passes this and the other multiple tests.
bool src_const_multiple_of_2(const nir_matched_src& src) { return has_low_bits_clear(src, 1); }
bool src_const_multiple_of_4(const nir_matched_src& src) { return has_low_bits_clear(src, 2); }
bool src_const_multiple_of_8(const nir_matched_src& src) { return has_low_bits_clear(src, 3); }
bool src_const_multiple_of_16(const nir_matched_src& src) { return has_low_bits_clear(src, 4); }
bool src_const_multiple_of_32(const nir_matched_src& src) { return has_low_bits_clear(src, 5); }
bool src_const_multiple_of_64(const nir_matched_src& src) { return has_low_bits_clear(src, 6); }
bool src_const_low_bit_mask(const nir_matched_src& src) {
  // 7 + 1 = 8 passes, and so does 0, as 0 + 1 = 1. The sign test rejects all ones, which at 8 bits
  // would otherwise pass as 255 + 1 = 256.
  return each_constant(src, [](nir_scalar k) { return k.const_int() >= 0 && is_power_of_two(k.const_uint() + 1); });
}
bool src_const_low_half_zero(const nir_matched_src& src) { return half_is_filled(src, false, false); }
bool src_const_high_half_zero(const nir_matched_src& src) { return half_is_filled(src, true, false); }
bool src_const_low_half_ones(const nir_matched_src& src) { return half_is_filled(src, false, true); }
bool src_const_high_half_ones(const nir_matched_src& src) { return half_is_filled(src, true, true); }

// Unscaled, a constant of 16 bits fits one of the two readings by its size alone.
bool src_const_fits_16bit_immediate(const nir_matched_src& src) { return scaled_fits_16bit_immediate(src, 1, 16); }
// Doubling can take a 16-bit value out of range, so the size alone settles it only up to 8 bits.
bool src_const_twice_fits_16bit_immediate(const nir_matched_src& src) { return scaled_fits_16bit_immediate(src, 2, 8); }
bool src_const_minus_twice_fits_16bit_immediate(const nir_matched_src& src) {
  return scaled_fits_16bit_immediate(src, -2, 8);
}

bool src_const_udot_4x8_sat_safe(const nir_matched_src& src) {
  constexpr uint64_t largest_dot_product = 4 * UINT8_MAX * UINT8_MAX;
  // The largest dot product is 4 * 255 * 255 = 260100. A constant of 16 bits or fewer is at most
  // 65535, far below the limit, so its value need not be read.
  return each_constant(
      src, [](nir_scalar k) { return k.def->bit_size <= 16 || k.const_uint() <= UINT32_MAX - largest_dot_product; });
}

bool src_const_is_negative_zero(const nir_matched_src& src) {
  // Compared by bits, because 0.0 == -0.0 is true.
  return each_constant(
      src, [](nir_scalar k) { return std::bit_cast<uint64_t>(k.const_float()) == std::bit_cast<uint64_t>(-0.0); });
}
bool src_const_in_unit_interval(const nir_matched_src& src) {
  // NaN fails both comparisons, and -0.0 passes the first.
  return each_float(src, [](double x) { return x >= 0 && x <= 1; });
}

bool src_const_in_open_unit_interval(const nir_matched_src& src) {
  return each_float(src, [](double x) { return x > 0 && x < 1; });
}
bool src_const_all_nan(const nir_matched_src& src) {
  return each_float(src, [](double x) { return std::isnan(x); });
}
bool src_const_has_exact_reciprocal(const nir_matched_src& src) {
  // The limits keep a value and its reciprocal in the normal range of the size. At 16 bits,
  // exponents of -13 to 13 mean 2^-14 to 2^12. Sizes other than 16 share the 32-bit limit.
  const int max_exponent = src.def()->bit_size == 16 ? 13 : 125;
  return each_float(src, [&](double x) {
    int exponent;
    // frexp() gives a fraction of exactly 0.5 for powers of two: 8 is 0.5 * 2^4. Zero, infinity
    // and NaN give other fractions and fail.
    return std::abs(std::frexp(x, &exponent)) == 0.5 && std::abs(exponent) <= max_exponent;
  });
}

bool src_const_has_nan(const nir_matched_src& src) {
  return src.def()->is_const() && std::ranges::any_of(src.components, [&](unsigned c) {
           return std::isnan(nir_scalar{src.def(), c}.const_float());
         });
}

bool src_is_not_const(const nir_matched_src& src) { return !src.def()->is_const(); }
bool src_is_not_const_zero(const nir_matched_src& src) {
  if (!src.def()->is_const()) return true;
  // What counts as zero depends on the type: -0.0 has a bit set, yet it is a zero when read as a
  // float.
  switch (src.type()) {
    case nir_type_int:
    case nir_type_uint:
    case nir_type_bool: return each_constant(src, [](nir_scalar k) { return k.const_uint() != 0; });
    case nir_type_float: return each_float(src, [](double x) { return x != 0.0; });
    default: return false;
  }
}
bool src_is_not_const_or_fsign(const nir_matched_src& src) {
  const nir_def* value = src.def();
  if (value->is_const()) return false;
  // Looks through one negation, whereas the fmul test below looks through any number.
  if (const nir_alu_instr* negation = value->as(nir_op_fneg)) value = negation->src[0].ssa;
  return !value->as(nir_op_fsign);
}
bool src_is_not_fmul(const nir_matched_src& src) { return !src_is_fmul(src); }
bool src_is_fmul(const nir_matched_src& src) {
  const nir_def* value = unnegated(src.def());
  return value->as(nir_op_fmul) || value->as(nir_op_fmulz);
}

bool src_known_negative(const nir_matched_src& src) { return known(src).is(range_negative); }
bool src_known_non_negative(const nir_matched_src& src) { return known(src).is(range_non_negative); }
bool src_known_non_positive(const nir_matched_src& src) { return known(src).is(range_non_positive); }
bool src_known_non_zero(const nir_matched_src& src) { return known(src).is(range_non_zero); }
bool src_known_positive(const nir_matched_src& src) { return known(src).is(range_positive); }
bool src_known_integer_valued(const nir_matched_src& src) { return known(src).is_integral; }
bool src_known_not_nan(const nir_matched_src& src) { return known(src).is_not_nan; }
bool src_known_finite(const nir_matched_src& src) { return known(src).is_finite; }
bool src_known_finite_non_zero(const nir_matched_src& src) {
  // Both facts come from one query, and finiteness already excludes NaN.
  const nir_float_class value = known(src);
  return value.is_finite && value.is(range_non_zero);
}
bool src_known_not_nan_negative(const nir_matched_src& src) { return is_number_in(src, range_negative); }
bool src_known_not_nan_non_negative(const nir_matched_src& src) { return is_number_in(src, range_non_negative); }
bool src_known_not_nan_non_positive(const nir_matched_src& src) { return is_number_in(src, range_non_positive); }
bool src_known_not_nan_positive(const nir_matched_src& src) { return is_number_in(src, range_positive); }

}  // namespace brelind
