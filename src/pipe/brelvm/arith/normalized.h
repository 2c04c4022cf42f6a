// Products and interpolation of normalised integers, which need lanes of twice their width on the way.
#pragma once

#include "pipe/brelvm/core/module.h"

namespace brelind {

// What `*` and brelvm_vec_lerp do with normalised integers.
jit_value brelvm_mul_norm(const jit_value& a, const jit_value& b);
jit_value brelvm_lerp_norm(const jit_value& weight, const jit_value& p0, const jit_value& p1);

// The same for n-bit numbers that are held in plain integer lanes of 2n bits already.
jit_value brelvm_mul_norm_wide(const jit_value& a, const jit_value& b);
// Unsigned only. The weight counts in steps of 2^-n, from 0 to 2^n.
jit_value brelvm_lerp_wide(const jit_value& weight, const jit_value& p0, const jit_value& p1);

}  // namespace brelind
