// The conditions that a rule can attach to a matched instruction (def_*, instr_*) or operand (src_*).
#pragma once

#include "compiler/nir/algebraic/rule_table.h"

namespace brelind {

bool def_used_once(const nir_alu_instr& alu);
bool def_is_scalar(const nir_alu_instr& alu);
bool def_has_two_components(const nir_alu_instr& alu);
bool def_only_low_8_bits_used(const nir_alu_instr& alu);
bool def_only_low_16_bits_used(const nir_alu_instr& alu);
bool def_used_only_by_iadd(const nir_alu_instr& alu);
bool def_used_only_by_fadd(const nir_alu_instr& alu);  // directly or through fneg and fabs
bool def_used_only_as_float(const nir_alu_instr& alu);
bool def_not_used_by_if(const nir_alu_instr& alu);
bool def_has_non_fsat_use(const nir_alu_instr& alu);  // an if condition is no such use
bool instr_no_signed_wrap(const nir_alu_instr& alu);

// These hold for every matched component of a constant, and for no other value.
bool src_const_is_positive_power_of_two(const nir_matched_src& src);
bool src_const_is_negative_power_of_two(const nir_matched_src& src);
bool src_const_has_two_bits_set(const nir_matched_src& src);
bool src_const_is_odd(const nir_matched_src& src);
bool src_const_lt_32(const nir_matched_src& src);
bool src_const_mod32_nonzero(const nir_matched_src& src);
bool src_const_mod32_at_least_2(const nir_matched_src& src);  // some bit of 1 to 4 is set
bool src_const_multiple_of_2(const nir_matched_src& src);
bool src_const_multiple_of_4(const nir_matched_src& src);
bool src_const_multiple_of_8(const nir_matched_src& src);
bool src_const_multiple_of_16(const nir_matched_src& src);
bool src_const_multiple_of_32(const nir_matched_src& src);
bool src_const_multiple_of_64(const nir_matched_src& src);
bool src_const_low_bit_mask(const nir_matched_src& src);  // 2^k - 1, but not all ones
bool src_const_low_half_zero(const nir_matched_src& src);
bool src_const_high_half_zero(const nir_matched_src& src);
bool src_const_low_half_ones(const nir_matched_src& src);
bool src_const_high_half_ones(const nir_matched_src& src);
bool src_const_fits_16bit_immediate(const nir_matched_src& src);
bool src_const_twice_fits_16bit_immediate(const nir_matched_src& src);
bool src_const_minus_twice_fits_16bit_immediate(const nir_matched_src& src);
bool src_const_udot_4x8_sat_safe(const nir_matched_src& src);  // adding a 4x8 unsigned dot product stays in 32 bits
bool src_const_is_negative_zero(const nir_matched_src& src);
bool src_const_in_unit_interval(const nir_matched_src& src);
bool src_const_in_open_unit_interval(const nir_matched_src& src);
bool src_const_all_nan(const nir_matched_src& src);
bool src_const_has_exact_reciprocal(const nir_matched_src& src);  // a power of two well within the range of its size

// A constant with some NaN component; the one source test that needs only some components.
bool src_const_has_nan(const nir_matched_src& src);

bool src_is_not_const(const nir_matched_src& src);
bool src_is_not_const_zero(const nir_matched_src& src);      // a variable, or a constant with no zero component
bool src_is_not_const_or_fsign(const nir_matched_src& src);  // nor the negation of an fsign
bool src_is_not_fmul(const nir_matched_src& src);            // nor the negation of one
bool src_is_fmul(const nir_matched_src& src);                // or the negation of one

// From the float-class analysis. A sign alone says nothing about NaN.
bool src_known_negative(const nir_matched_src& src);
bool src_known_non_negative(const nir_matched_src& src);
bool src_known_non_positive(const nir_matched_src& src);
bool src_known_non_zero(const nir_matched_src& src);
bool src_known_positive(const nir_matched_src& src);
bool src_known_integer_valued(const nir_matched_src& src);
bool src_known_not_nan(const nir_matched_src& src);
bool src_known_finite(const nir_matched_src& src);
bool src_known_finite_non_zero(const nir_matched_src& src);
bool src_known_not_nan_negative(const nir_matched_src& src);
bool src_known_not_nan_non_negative(const nir_matched_src& src);
bool src_known_not_nan_non_positive(const nir_matched_src& src);
bool src_known_not_nan_positive(const nir_matched_src& src);

}  // namespace brelind
