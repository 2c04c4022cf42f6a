/*
 * Multiplies and interpolates normalised integers with rounding, using shifts in place of a
 * division by 2^n - 1. The narrow entry points split their lanes into even and odd halves of
 * double width, run the wide functions on each half and merge the results.
 */
#include "pipe/brelvm/arith/normalized.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {
namespace {

// Applies `operation` to the operands in double-width lanes. Even and odd lanes are taken apart with masks and shifts,
// which unlike an unpack and a pack need no shuffle.
jit_value in_wide_lanes(auto operation, const jit_value& first, const auto&... rest) {
  const brelvm_vec_type type = first.type(), plain = type.sign ? type.to_sint() : type.to_uint();
  if (type.length % 2)
    return operation(first.to(plain.with_width(type.width * 2)), rest.to(plain.with_width(type.width * 2))...).to(type);

  const auto half = [&](unsigned shift) {
    const auto part = [&](const jit_value& v) {
      return brelvm_vec_bit_field(v.as(plain.to_wide()), shift, type.width);
    };
    return operation(part(first), part(rest)...).as_uint();
  };
  const jit_value even = half(0), odd = half(type.width);
  // A negative even result has sign bits in its upper half, which would overwrite the odd lane: in
  // 16 bits, -1 must shrink from 0xffff to 0x00ff.
  return ((type.sign ? brelvm_vec_bit_field(even, 0, type.width) : even) | odd << type.width).as(type);
}

// (a * b + 2^14) >> 15 in one instruction, where there is one.
jit_value multiply_high_rounding(const jit_value& a, const jit_value& b) {
  jit_module_state& state = a.state();
  if (a.width() == 16 && a.length() == 8 && state.cpu.has_ssse3)
    return a.like(brelvm_call_intrinsic(state, "llvm.x86.ssse3.pmul.hr.sw.128", {a, b}));
  if (a.width() == 16 && a.length() == 16 && state.cpu.has_avx2)
    return a.like(brelvm_call_intrinsic(state, "llvm.x86.avx2.pmul.hr.sw", {a, b}));
  // A value that does not exist sends brelvm_lerp_wide to its plain arithmetic.
  return {};
}

}  // namespace

jit_value brelvm_mul_norm_wide(const jit_value& a, const jit_value& b) {
  const unsigned n = a.width() / 2 - a.type().sign;
  const int64_t half = int64_t{1} << (n - 1);
  if (!a.type().sign) {
    // For n = 8, 255 * 255 + 128 is 65153; adding its upper byte, 254, gives 65407, and the last
    // shift gives 255.
    const jit_value product = a * b + half;
    return (product + (product >> n)) >> n;
  }
  const jit_value product = a * b, magnitude = brelvm_vec_abs(product) + half;
  // The cap matters for the lowest integer: with n = 7, -128 * -128 comes to 129 here and must end
  // at 127.
  const jit_value rounded = brelvm_vec_min((magnitude + (magnitude >> n)) >> n, 2 * half - 1);
  return brelvm_vec_select(product < 0, -rounded, rounded);
}

jit_value brelvm_lerp_wide(const jit_value& weight, const jit_value& p0, const jit_value& p1) {
  const unsigned n = p0.width() / 2;
  const jit_value delta = p1 - p0;
  // With n = 8 the instruction computes (weight * delta * 2^7 + 2^14) >> 15, which equals (weight
  // * delta + 2^7) >> 8.
  if (const jit_value step = multiply_high_rounding(weight, delta << (n - 1)); step.exists()) return p0 + step;
  return ((p0 << n) + weight * delta + (uint64_t{1} << (n - 1))) >> n;
}

jit_value brelvm_mul_norm(const jit_value& a, const jit_value& b) { return in_wide_lanes(brelvm_mul_norm_wide, a, b); }

jit_value brelvm_lerp_norm(const jit_value& weight, const jit_value& p0, const jit_value& p1) {
  const auto lerp = [](const jit_value& w, const jit_value& a, const jit_value& b) {
    if (w.type().sign) return a + brelvm_mul_norm_wide(w, b) - brelvm_mul_norm_wide(w, a);
    // Stretches the weight to end at 2^n: for 8 bits 255 becomes 256, so that `b` comes out
    // exactly, while 0 stays 0.
    return brelvm_lerp_wide(w + (w >> (w.width() / 2 - 1)), a, b);
  };
  return in_wide_lanes(lerp, weight, p0, p1);
}

}  // namespace brelind
