// Rounding of floats, to floats or to signed integers of the same width.
// An integer result that is out of range, or comes from a NaN, is some value, never poison: it may be clamped.
#pragma once

#include "pipe/brelvm/core/module.h"

namespace brelind {

jit_value brelvm_vec_floor(const jit_value& a);
jit_value brelvm_vec_ceil(const jit_value& a);
jit_value brelvm_vec_trunc(const jit_value& a);
jit_value brelvm_vec_round(const jit_value& a);  // ties to even

jit_value brelvm_vec_ifloor(const jit_value& a);
jit_value brelvm_vec_iceil(const jit_value& a);
jit_value brelvm_vec_itrunc(const jit_value& a);
jit_value brelvm_vec_iround(const jit_value& a);

// Rounds up to 1.0 just below an integer that is not positive.
jit_value brelvm_vec_fract(const jit_value& a);
// Always below 1.0, even for a NaN.
jit_value brelvm_vec_fract_safe(const jit_value& a);

struct brelvm_floor_parts {
  jit_value integer, fraction;
};
brelvm_floor_parts brelvm_vec_ifloor_fract(const jit_value& a);

}  // namespace brelind
