/*
 * Emits LLVM IR for lane-wise arithmetic, choosing by lane type, vector shape and CPU between
 * intrinsics, compare-and-select and plain operators. Mixed operands go through jit_unify first,
 * so the code after it sees one type. Minimum and maximum share one helper whose operand order
 * decides what becomes of a NaN, and the clamps rely on that order.
 */
#include "pipe/brelvm/arith/arithmetic.h"

#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/normalized.h"
#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {
namespace {

jit_value extreme(bool maximum, const jit_operand& left, const jit_operand& right, brelvm_nan_mode mode) {
  const auto [a, b] = jit_unify(left, right);
  if (a.is(b)) return a;
  // Two integer constants skip the intrinsics and take the select at the end, which LLVM's builder
  // can fold on the spot.
  if (!a.type().floating && !(a.is_constant() && b.is_constant())) {
    if (a.type().sign) return brelvm_call_lanewise(maximum ? "llvm.smax" : "llvm.smin", {a, b});
    return brelvm_call_lanewise(maximum ? "llvm.umax" : "llvm.umin", {a, b});
  }
  // Under BRELVM_NAN_SECOND a NaN on either side makes the comparison below false, so `b` comes
  // out: max(NaN, 0) is 0, but max(0, NaN) stays NaN.
  if (a.type().floating && mode == BRELVM_NAN_OTHER)
    return brelvm_call_lanewise(maximum ? "llvm.maxnum" : "llvm.minnum", {a, b});
  // Exactly what maxps and minps compute, so LLVM selects them for any length.
  return brelvm_vec_select(maximum ? a > b : a < b, a, b);
}

jit_value with_overflow(const char* intrinsic, const jit_operand& left, const jit_operand& right, jit_value& overflow) {
  const auto [a, b] = jit_unify(left, right);
  const jit_value both = brelvm_call_intrinsic(a.state(), intrinsic, {a, b}, {a.type()});
  // Or-ing keeps an overflow from an earlier link of the chain.
  overflow |= both.member(1);
  return both.member(0).as(a.type());
}

}  // namespace

jit_value brelvm_vec_min(const jit_operand& a, const jit_operand& b, brelvm_nan_mode mode) {
  return extreme(false, a, b, mode);
}

jit_value brelvm_vec_max(const jit_operand& a, const jit_operand& b, brelvm_nan_mode mode) {
  return extreme(true, a, b, mode);
}

jit_value brelvm_vec_clamp(const jit_value& a, const jit_operand& low, const jit_operand& high) {
  return brelvm_vec_max(brelvm_vec_min(a, high), low);
}

jit_value brelvm_vec_saturate(const jit_value& a) {
  // A normalised lane is taken to be at most one already. For other types the maximum comes first,
  // with 0 second, so a NaN is 0 before the upper bound sees it.
  if (a.type().norm) return a.type().sign ? brelvm_vec_max(a, 0) : a;
  return brelvm_vec_min(brelvm_vec_max(a, 0), 1.0);
}

jit_value brelvm_vec_mad(const jit_operand& x, const jit_operand& y, const jit_operand& z) {
  const auto [a, c] = jit_unify(jit_unify(x, y)[0], z);
  const jit_value b = a.like(y);
  const auto is_trivial = [](const jit_value& factor) { return factor.is_zero() || factor.is_one(); };
  if (!a.type().floating || is_trivial(a) || is_trivial(b) || c.is_zero()) return a * b + c;
  return brelvm_call_lanewise("llvm.fmuladd", {a, b, c});
}

jit_value brelvm_vec_mul_hi(const jit_value& a, const jit_value& b) {
  const unsigned wide = a.width() * 2;
  // With 8-bit lanes, 200 * 200 is 40000, whose upper byte is 156.
  return ((a.to_width(wide) * a.like(b).to_width(wide)).as_uint() >> a.width()).to(a.type());
}

jit_value brelvm_vec_abs(const jit_value& a) {
  if (!a.type().sign) return a;
  if (a.type().floating) return brelvm_call_lanewise("llvm.fabs", {a});
  // The false flag makes the lowest integer, which has no positive counterpart, come back
  // unchanged instead of as poison.
  return brelvm_call_lanewise("llvm.abs", {a, a.state().zero(jit_bool)});
}

jit_value brelvm_vec_sign(const jit_value& a) {
  if (!a.type().floating) return brelvm_vec_select(a > 0, 1.0, brelvm_vec_select(a < 0, -1.0, a));
  // This equality also holds for a NaN, which thereby gets 0.
  return brelvm_vec_select(brelvm_vec_compare(PIPE_FUNC_EQUAL, a, 0), 0, brelvm_vec_copysign(1.0, a));
}

jit_value brelvm_vec_copysign(const jit_operand& magnitude, const jit_operand& sign) {
  return brelvm_call_lanewise("llvm.copysign", jit_unify(magnitude, sign));
}

jit_value brelvm_vec_complement(const jit_value& a) {
  // Inversion is exact here: with 8 bits, 255 - 64 and ~64 are both 191.
  return a.type().is_norm_integer() && !a.type().sign ? ~a : 1.0 - a;
}

jit_value brelvm_vec_sqrt(const jit_value& a) { return brelvm_call_lanewise("llvm.sqrt", {a}); }
jit_value brelvm_vec_rsqrt(const jit_value& a) { return 1.0 / brelvm_vec_sqrt(a); }

jit_value brelvm_vec_fast_rsqrt(const jit_value& a) {
  jit_module_state& state = a.state();
  if (a.width() == 32 && a.length() == 4 && state.cpu.has_sse)
    return brelvm_call_intrinsic(state, "llvm.x86.sse.rsqrt.ps", {a});
  if (a.width() == 32 && a.length() == 8 && state.cpu.has_avx)
    return brelvm_call_intrinsic(state, "llvm.x86.avx.rsqrt.ps.256", {a});
  return brelvm_vec_rsqrt(a);
}

jit_value brelvm_vec_lerp(const jit_value& weight, const jit_value& p0, const jit_value& p1) {
  return p0.type().is_norm_integer() ? brelvm_lerp_norm(p0.like(weight), p0, p1) : brelvm_vec_mad(weight, p1 - p0, p0);
}

jit_value brelvm_uadd_overflow(const jit_operand& a, const jit_operand& b, jit_value& overflow) {
  return with_overflow("llvm.uadd.with.overflow", a, b, overflow);
}

jit_value brelvm_usub_overflow(const jit_operand& a, const jit_operand& b, jit_value& overflow) {
  return with_overflow("llvm.usub.with.overflow", a, b, overflow);
}

jit_value brelvm_vec_ctpop(const jit_value& a) { return brelvm_call_lanewise("llvm.ctpop", {a}); }
jit_value brelvm_vec_bitreverse(const jit_value& a) { return brelvm_call_lanewise("llvm.bitreverse", {a}); }
jit_value brelvm_vec_ctlz(const jit_value& a) {
  return brelvm_call_lanewise("llvm.ctlz", {a, a.state().zero(jit_bool)});
}

jit_value brelvm_vec_cttz(const jit_value& a) {
  return brelvm_vec_select(a == 0, -1, brelvm_call_lanewise("llvm.cttz", {a, a.state().zero(jit_bool)}));
}

jit_value brelvm_vec_bit_field(const jit_value& a, unsigned shift, unsigned size) {
  // `shift + size` must not exceed the lane width, or this wraps around.
  const unsigned above = a.width() - shift - size;
  // The field's top bit moves to the sign position and the arithmetic shift copies it down. For 8
  // bits from bit 4 of a 32-bit lane that is left by 20, then right by 24.
  if (a.type().sign) return a << above >> (a.width() - size);
  // A field that reaches the top needs no mask, which also keeps a 64-bit field from shifting 1 by
  // 64.
  return above ? a >> shift & ((uint64_t{1} << size) - 1) : a >> shift;
}

}  // namespace brelind
