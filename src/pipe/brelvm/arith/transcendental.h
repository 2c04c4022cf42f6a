// Exponentials, logarithms and trigonometry as straight-line vector code, for floats of 16 or 32 bits.
#pragma once

#include "pipe/brelvm/core/module.h"

namespace brelind {

// Coefficients from the lowest degree up.
jit_value brelvm_vec_polynomial(const jit_value& x, jit_list<double> coefficients);

jit_value brelvm_vec_exp2(const jit_value& x);
// For positive, finite x.
jit_value brelvm_vec_log2(const jit_value& x);
// Also for zero, negative numbers, infinity and NaN.
jit_value brelvm_vec_log2_safe(const jit_value& x);
// pow(0, y) is 0 for every y.
jit_value brelvm_vec_pow(const jit_value& x, const jit_value& y);
jit_value brelvm_vec_sin(const jit_value& x);
jit_value brelvm_vec_cos(const jit_value& x);

// The rest is for 32-bit floats. floor(log2(|x|)) + bias, as integers.
jit_value brelvm_vec_extract_exponent(const jit_value& x, int bias = 0);
// In [1, 2).
jit_value brelvm_vec_extract_mantissa(const jit_value& x);
// Exact at powers of two, and within 0.0009 between them: a level of detail within a thousandth of a level.
jit_value brelvm_vec_fast_log2(const jit_value& x);
// log2(x) rounded to the nearest integer.
jit_value brelvm_vec_ilog2(const jit_value& x);

}  // namespace brelind
