// Comparisons by a function chosen while generating, selection by a condition, and the classes of floats.
#pragma once

#include "pipe/brelvm/core/module.h"
#include "pipe/interface/enums.h"

namespace brelind {

// These give bool lanes. With a NaN the first holds for every function but NEVER, the second for none but ALWAYS.
jit_value brelvm_vec_compare(pipe_compare_func func, const jit_operand& a, const jit_operand& b);
jit_value brelvm_vec_compare_ordered(pipe_compare_func func, const jit_operand& a, const jit_operand& b);

// `a` where the condition holds, else `b`. Two literals give 32-bit integers.
jit_value brelvm_vec_select(const jit_value& condition, const jit_operand& a, const jit_operand& b);
jit_vec4 brelvm_vec_select(const jit_value& condition, const jit_vec4& a, const jit_vec4& b);
// Bit by bit, for masks that are not whole lanes.
jit_value brelvm_vec_select_bitwise(const jit_value& mask, const jit_value& a, const jit_value& b);
// Of pixels that lie side by side: channel c from `a` if bit c of `channel_mask` is set.
jit_value brelvm_vec_select_aos(unsigned channel_mask, const jit_value& a, const jit_value& b, unsigned channels = 4);

jit_value brelvm_vec_isnan(const jit_value& x);
jit_value brelvm_vec_isfinite(const jit_value& x);

}  // namespace brelind
