/*
 * Builds comparisons and selections as LLVM IR. The ordered comparison is the base, and the other
 * one is the negation of its opposite, which is how a NaN comes to pass instead of fail. The
 * selects return an operand unchanged where the outcome is known while generating.
 */
#include "pipe/brelvm/arith/compare.h"

#include <algorithm>
#include <cmath>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/shuffle.h"

namespace brelind {

jit_value brelvm_vec_compare_ordered(pipe_compare_func func, const jit_operand& left, const jit_operand& right) {
  const auto [a, b] = jit_unify(left, right);
  switch (func) {
    case PIPE_FUNC_LESS: return a < b;
    case PIPE_FUNC_EQUAL: return a == b;
    case PIPE_FUNC_LEQUAL: return a <= b;
    case PIPE_FUNC_GREATER: return a > b;
    // `!=` on floats also holds for a NaN, so the two ordered outcomes are joined instead.
    case PIPE_FUNC_NOTEQUAL: return a.type().floating ? (a < b) | (a > b) : a != b;
    case PIPE_FUNC_GEQUAL: return a >= b;
    default: return a.state().constant(jit_bool.lanes(a.length()), func == PIPE_FUNC_ALWAYS);
  }
}

// LESS, for example, becomes not GEQUAL: with a NaN, GEQUAL fails and its negation holds.
jit_value brelvm_vec_compare(pipe_compare_func func, const jit_operand& a, const jit_operand& b) {
  // A function is a set of the outcomes less, equal and greater.
  return ~brelvm_vec_compare_ordered(pipe_compare_func(int(func) ^ PIPE_FUNC_ALWAYS), a, b);
}

jit_value brelvm_vec_select(const jit_value& condition, const jit_operand& if_true, const jit_operand& if_false) {
  const bool literals = if_true.is_literal() && if_false.is_literal();
  auto [a, b] = jit_unify(literals ? condition.state().constant(jit_i32, if_true) : if_true, if_false);
  const unsigned length = std::max(a.length(), condition.length());
  // Broadcasting comes before the shortcuts, so that a folded select has as many lanes as an
  // emitted one.
  a = a.broadcast(length);
  b = b.broadcast(length);
  if (a.is(b) || condition.is_all_ones()) return a;
  if (condition.is_zero()) return b;
  return a.with_ir(LLVMBuildSelect(a.builder(), condition.to_bool().ir(), a.ir(), b.ir(), ""));
}

jit_vec4 brelvm_vec_select(const jit_value& condition, const jit_vec4& a, const jit_vec4& b) {
  const jit_value chosen = condition.to_bool();
  return jit_vec4_of([&](unsigned c) { return brelvm_vec_select(chosen, a[c], b[c]); });
}

jit_value brelvm_vec_select_bitwise(const jit_value& mask, const jit_value& a, const jit_value& b) {
  return a.is(b) ? a : (a & mask) | (b & ~mask);
}

jit_value brelvm_vec_select_aos(unsigned channel_mask, const jit_value& a, const jit_value& b, unsigned channels) {
  // With mask 0b0111 and 8 lanes, lane 3 takes index 11, which is lane 3 of `b`, and lane 4 takes
  // index 4 from `a`.
  return brelvm_shuffle(a, b, a.length(),
                        [&](unsigned i) { return channel_mask >> i % channels & 1 ? i : a.length() + i; });
}

jit_value brelvm_vec_isnan(const jit_value& x) { return x != x; }

jit_value brelvm_vec_isfinite(const jit_value& x) {
  // The comparison fails for both infinities and for a NaN.
  return x.type().floating ? brelvm_vec_abs(x) < INFINITY : x.state().zero(jit_bool.lanes(x.length()));
}

}  // namespace brelind
