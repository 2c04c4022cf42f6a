// Arithmetic beyond the operators of jit_value. A literal or scalar operand takes the type of the others.
#pragma once

#include "pipe/brelvm/core/module.h"

namespace brelind {

// What a minimum or maximum gives where an operand is a NaN.
enum brelvm_nan_mode {
  BRELVM_NAN_SECOND,  // the second operand, which takes one instruction: put a bound second to replace NaNs, first to
                      // keep them
  BRELVM_NAN_OTHER,   // the operand that is a number
};

jit_value brelvm_vec_min(const jit_operand& a, const jit_operand& b, brelvm_nan_mode mode = BRELVM_NAN_SECOND);
jit_value brelvm_vec_max(const jit_operand& a, const jit_operand& b, brelvm_nan_mode mode = BRELVM_NAN_SECOND);
// A NaN becomes `high`.
jit_value brelvm_vec_clamp(const jit_value& a, const jit_operand& low, const jit_operand& high);
// To [0, 1]; a NaN becomes 0.
jit_value brelvm_vec_saturate(const jit_value& a);

// a * b + c, fused if the CPU can.
jit_value brelvm_vec_mad(const jit_operand& a, const jit_operand& b, const jit_operand& c);
// The upper half of the double-width product.
jit_value brelvm_vec_mul_hi(const jit_value& a, const jit_value& b);

jit_value brelvm_vec_abs(const jit_value& a);
// -1, 0 or 1; 0 for a NaN.
jit_value brelvm_vec_sign(const jit_value& a);
jit_value brelvm_vec_copysign(const jit_operand& magnitude, const jit_operand& sign);
// 1 - a
jit_value brelvm_vec_complement(const jit_value& a);

jit_value brelvm_vec_sqrt(const jit_value& a);
jit_value brelvm_vec_rsqrt(const jit_value& a);
// Good to 12 bits.
jit_value brelvm_vec_fast_rsqrt(const jit_value& a);

// p0 + weight * (p1 - p0). A normalised weight of one gives p1.
jit_value brelvm_vec_lerp(const jit_value& weight, const jit_value& p0, const jit_value& p1);

// Wrapping unsigned arithmetic; the bool `overflow` gathers the carries of a chain, and need not exist at first.
jit_value brelvm_uadd_overflow(const jit_operand& a, const jit_operand& b, jit_value& overflow);
jit_value brelvm_usub_overflow(const jit_operand& a, const jit_operand& b, jit_value& overflow);

jit_value brelvm_vec_ctpop(const jit_value& a);
jit_value brelvm_vec_bitreverse(const jit_value& a);
jit_value brelvm_vec_ctlz(const jit_value& a);  // the width for 0
jit_value brelvm_vec_cttz(const jit_value& a);  // -1 for 0
// `size` bits from bit `shift` on, extended by the signedness of `a`.
jit_value brelvm_vec_bit_field(const jit_value& a, unsigned shift, unsigned size);

}  // namespace brelind
