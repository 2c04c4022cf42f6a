/*
 * Rounds floats to whole floats or to integers, with one instruction where the CPU has it.
 * Elsewhere the nearest integer comes from adding and subtracting a large power of two, and floor
 * corrects it by a step; ceil and trunc are then derived from floor. The integer forms convert the
 * rounded float, except that brelvm_vec_iround can round and convert at once.
 */
#include "pipe/brelvm/arith/rounding.h"

#include <cmath>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {
namespace {

constexpr unsigned avx512_lanes = 16;
// With every mask bit set, the zero vector passed along as the fallback is not used.
constexpr int32_t all_lanes_selected = -1;
constexpr int32_t rounding_of_the_control_register = 4;  // the conversion rounds as MXCSR says

// Without SSE 4.1 LLVM would call the C library for each lane.
bool rounds_natively(const jit_value& a) { return a.state().cpu.has_sse4_1 || a.width() == 16; }

// From this magnitude on every float is an integer.
double integral_from(const jit_value& a) { return std::ldexp(1.0, a.type().mantissa_bits()); }

// Adding and subtracting 2^mantissa leaves the nearest integer, from which `adjust` steps to the wanted one.
jit_value round_with_addition(const jit_value& a, auto adjust) {
  // The sum has no room for fraction bits, so the addition itself rounds, ties to even: for 32-bit
  // floats 2.5 + 2^23 becomes 2^23 + 2. It must not be simplified away as algebra would allow.
  const jit_value magnitude = brelvm_vec_abs(a);
  const jit_value nearest = brelvm_vec_copysign(magnitude + integral_from(a) - integral_from(a), a);
  // Large floats, infinities and NaNs fail the comparison and come back as they were. The second
  // copysign keeps the sign of a zero, so `adjust` must not step across zero.
  return brelvm_vec_select(magnitude < integral_from(a), brelvm_vec_copysign(adjust(nearest), a), a);
}

}  // namespace

jit_value brelvm_vec_round(const jit_value& a) {
  if (rounds_natively(a)) return brelvm_call_lanewise("llvm.roundeven", {a});
  return round_with_addition(a, [](const jit_value& nearest) { return nearest; });
}

jit_value brelvm_vec_floor(const jit_value& a) {
  if (rounds_natively(a)) return brelvm_call_lanewise("llvm.floor", {a});
  // The mask keeps 1.0 only where rounding went up: 2.7 goes to 3 and back to 2, -2.3 to -2 and on
  // to -3.
  return round_with_addition(a, [&](const jit_value& nearest) { return nearest - (a.like(1.0) & (nearest > a)); });
}

jit_value brelvm_vec_ceil(const jit_value& a) {
  return rounds_natively(a) ? brelvm_call_lanewise("llvm.ceil", {a}) : -brelvm_vec_floor(-a);
}

jit_value brelvm_vec_trunc(const jit_value& a) {
  if (rounds_natively(a)) return brelvm_call_lanewise("llvm.trunc", {a});
  return brelvm_vec_copysign(brelvm_vec_floor(brelvm_vec_abs(a)), a);
}

jit_value brelvm_vec_itrunc(const jit_value& a) {
  const jit_value integer = a.to_int();
  // Converting a NaN or a float out of range gives poison in LLVM; freezing turns that into some
  // fixed integer, so it cannot spread.
  return integer.with_ir(LLVMBuildFreeze(a.builder(), integer.ir(), ""));
}

jit_value brelvm_vec_ifloor(const jit_value& a) { return brelvm_vec_itrunc(brelvm_vec_floor(a)); }
jit_value brelvm_vec_iceil(const jit_value& a) { return brelvm_vec_itrunc(brelvm_vec_ceil(a)); }

jit_value brelvm_vec_iround(const jit_value& a) {
  jit_module_state& state = a.state();
  // The instructions below take 32-bit floats in multiples of 4 lanes. Other shapes are rounded
  // first, after which truncation changes nothing.
  if (a.width() != 32 || a.length() % 4 || !state.cpu.has_sse2) return brelvm_vec_itrunc(brelvm_vec_round(a));
  // A 512-bit vector converted in halves would cost two conversions, an extraction and an insertion.
  const bool whole_512 = state.wide_vectors && state.cpu.has_avx512f && a.length() % avx512_lanes == 0;
  const bool wide = state.cpu.has_avx && a.length() % 8 == 0;
  // Without the wider registers, 12 lanes, for example, go through as three pieces of 4.
  std::vector<jit_value> pieces = brelvm_split_vector(a, whole_512 ? avx512_lanes : wide ? 8 : 4);
  for (jit_value& piece : pieces)
    piece = whole_512
                ? brelvm_call_intrinsic(
                      state, "llvm.x86.avx512.mask.cvtps2dq.512",
                      {piece, state.constant(piece.type().to_sint(), 0), state.constant(jit_i16, all_lanes_selected),
                       state.i32(rounding_of_the_control_register)})
                : brelvm_call_intrinsic(state, wide ? "llvm.x86.avx.cvt.ps2dq.256" : "llvm.x86.sse2.cvtps2dq", {piece});
  return brelvm_concat_vectors(pieces);
}

jit_value brelvm_vec_fract(const jit_value& a) { return a - brelvm_vec_floor(a); }

jit_value brelvm_vec_fract_safe(const jit_value& a) {
  // For a tiny negative number `a - floor(a)` rounds up to 1.0. The bound is the largest float
  // below one, 1 - 2^-24 for 32 bits, and standing second it also replaces a NaN.
  return brelvm_vec_min(brelvm_vec_fract(a), 1.0 - 0.5 / integral_from(a));
}

brelvm_floor_parts brelvm_vec_ifloor_fract(const jit_value& a) {
  // Both parts use the same floor, so the integer and the fraction belong together.
  const jit_value floor = brelvm_vec_floor(a);
  return {brelvm_vec_itrunc(floor), a - floor};
}

}  // namespace brelind
