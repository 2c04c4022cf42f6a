#include "pipe/brelvm/arith/transcendental.h"

#include <cmath>
#include <numbers>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/float_bits.h"
#include "pipe/brelvm/arith/rounding.h"

namespace brelind {
namespace {

using namespace float_bits;

// 2^x on [0, 1)
constexpr double exp2_polynomial[] = {
    1.0, 0.693153073200169, 0.24015361704437538, 0.055826318053295666, 0.008989340090494664, 0.001877576675191479};
// log2(m) / y in y^2, where y = (m - 1) / (m + 1)
constexpr double log2_polynomial[] = {2.8853900934330916, 0.9617915504041842, 0.5774403394387364, 0.4033438582513299,
                                      0.40671805249884624};
// log2(1 + t) - t as t (1 - t) (a + b t) on [0, 1), within 0.00089 and exact at both ends
constexpr double log2_bend[] = {0.4228, -0.1592};
// cos(x) and (sin(x) - x) / x^3 in x^2, on [-pi/4, pi/4]
constexpr double cos_polynomial[] = {1.0, -0.5, 0.04166664568298827, -0.001388731625493765, 2.443315711809948e-05};
constexpr double sin_polynomial[] = {-0.16666654611, 0.0083321608736, -0.00019515295891};
// -pi/4 in parts whose products with a small integer are exact
constexpr double minus_quarter_pi[] = {-0.78515625, -0.00024187564849853516, -3.774894977445941e-08};

// Halves are widened: that is exact enough, and LLVM's own lowering would call the C library for each lane.
jit_value as_single(const jit_value& x) { return x.to(jit_f32); }

jit_value sin_or_cos(const jit_value& angle, bool cosine) {
  const jit_value x = as_single(angle);
  jit_value reduced = brelvm_vec_abs(x);
  jit_value octant = (brelvm_vec_itrunc(reduced * (4 / std::numbers::pi)) + 1) & ~1;
  for (double part : minus_quarter_pi) reduced = brelvm_vec_mad(octant.to_float(), part, reduced);
  if (cosine) octant += 2;

  constexpr unsigned half_turn_to_sign = 29;
  const jit_value sign = (cosine ? octant << half_turn_to_sign : (octant << half_turn_to_sign) ^ x) & sign_mask;
  const jit_value square = reduced * reduced;
  const jit_value sine = brelvm_vec_mad(brelvm_vec_polynomial(square, sin_polynomial) * square, reduced, reduced);
  const jit_value value = brelvm_vec_select((octant & 2) == 0, sine, brelvm_vec_polynomial(square, cos_polynomial));
  return brelvm_vec_select(brelvm_vec_isfinite(x), brelvm_vec_clamp(value ^ sign, -1, 1), NAN).to(angle.type());
}

}  // namespace

jit_value brelvm_vec_polynomial(const jit_value& x, jit_list<double> coefficients) {
  // The even and the odd terms are two chains, half as long as one would be.
  const jit_value square = x * x;
  jit_value sums[2];
  for (size_t i = coefficients.size(); i--;) {
    jit_value& sum = sums[i % 2];
    sum = sum.exists() ? brelvm_vec_mad(square, sum, coefficients[i]) : x.like(coefficients[i]);
  }
  return sums[1].exists() ? brelvm_vec_mad(sums[1], x, sums[0]) : sums[0];
}

jit_value brelvm_vec_exp2(const jit_value& x) {
  // The bounds make the exponent fields of zero and infinity; coming first, they let a NaN through.
  const auto [integer, fraction] =
      brelvm_vec_ifloor_fract(brelvm_vec_max(-126.99999, brelvm_vec_min(128, as_single(x))));
  const jit_value power = ((integer + exponent_bias) << mantissa_size).as_float();
  return (power * brelvm_vec_polynomial(fraction, exp2_polynomial)).to(x.type());
}

jit_value brelvm_vec_log2(const jit_value& x) {
  const jit_value single = as_single(x), mantissa = brelvm_vec_extract_mantissa(single);
  const jit_value y = (mantissa - 1) / (mantissa + 1);
  return brelvm_vec_mad(y, brelvm_vec_polynomial(y * y, log2_polynomial),
                        brelvm_vec_extract_exponent(single).to_float())
      .to(x.type());
}

jit_value brelvm_vec_log2_safe(const jit_value& x) {
  const jit_value positive = brelvm_vec_select(x < INFINITY, brelvm_vec_log2(x), x);
  return brelvm_vec_select(x < 0, NAN, brelvm_vec_select(x == 0, -INFINITY, positive));
}

jit_value brelvm_vec_pow(const jit_value& x, const jit_value& y) {
  const jit_value power = brelvm_vec_exp2(brelvm_vec_log2_safe(as_single(x)) * as_single(y));
  return brelvm_vec_select(x == 0, 0, power.to(x.type()));
}

jit_value brelvm_vec_sin(const jit_value& x) { return sin_or_cos(x, false); }
jit_value brelvm_vec_cos(const jit_value& x) { return sin_or_cos(x, true); }

jit_value brelvm_vec_extract_exponent(const jit_value& x, int bias) {
  return brelvm_vec_bit_field(x.as_uint(), mantissa_size, exponent_size).as_int() + (bias - exponent_bias);
}

jit_value brelvm_vec_extract_mantissa(const jit_value& x) { return (x & mantissa_mask) | x.like(1.0); }

jit_value brelvm_vec_fast_log2(const jit_value& x) {
  const jit_value fraction = brelvm_vec_extract_mantissa(x) - 1;
  const jit_value bend = fraction * (1 - fraction) * brelvm_vec_mad(fraction, log2_bend[1], log2_bend[0]);
  return brelvm_vec_extract_exponent(x).to_float() + (fraction + bend);
}

jit_value brelvm_vec_ilog2(const jit_value& x) { return brelvm_vec_extract_exponent(x * std::numbers::sqrt2); }

}  // namespace brelind
