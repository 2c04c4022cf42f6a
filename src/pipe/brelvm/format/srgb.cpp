/*
 * Converts between sRGB codes and linear floats with cheap fits in place of real powers. Both
 * directions work on the scale of 8-bit codes, and `codes_per_step` takes narrower codes to and
 * from it. Both compute the straight and the curved part for every lane and then select one.
 */
#include "pipe/brelvm/format/srgb.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/transcendental.h"

namespace brelind {
namespace {

// Both fits are in terms of 8-bit codes.
constexpr double code_max = 255;

// At 5 bits one step is 255 / 31, about 8.23, so code 31 lands on 255.
double codes_per_step(unsigned bits) { return code_max / ((1 << bits) - 1); }

}  // namespace

jit_value brelvm_srgb_to_linear(const jit_value& code, unsigned bits) {
  constexpr double last_linear_code = 15, slope = 1 / (12.6 * code_max);
  // The coefficients add up to 1, so code 255 decodes to 1.
  constexpr double curve[] = {0.0023, 0.0030 / code_max, 0.6935 / (code_max * code_max),
                              0.3012 / (code_max * code_max * code_max)};
  const jit_value x = code.as_int().to_float() * codes_per_step(bits);
  return brelvm_vec_select(x <= last_linear_code, x * slope, brelvm_vec_polynomial(x, curve));
}

jit_value brelvm_linear_to_srgb(const jit_value& linear, unsigned bits) {
  constexpr double linear_end = 0.0031308, slope = 12.92 * code_max;
  // The power 1/2.4 as a mix of the powers 1/2 and 3/8.
  constexpr double half_weight = 88.02982177108527, three_eighths_weight = 182.83117822891475, offset = -15.81;
  const jit_value x = brelvm_vec_saturate(linear), half = x * brelvm_vec_fast_rsqrt(x);
  // The fourth root of x to the 3/2, which is x to the 3/8.
  const jit_value three_eighths = brelvm_vec_fast_rsqrt(brelvm_vec_fast_rsqrt(half * x));
  // At 1 this gives 88.03 + 182.83 - 15.81 = 255.05, which rounds to 255. Near zero its value does
  // not matter, as the select takes the straight part.
  const jit_value curved =
      brelvm_vec_mad(three_eighths, three_eighths_weight, brelvm_vec_mad(half, half_weight, offset));
  return brelvm_vec_iround(brelvm_vec_select(x <= linear_end, x * slope, curved) * (1 / codes_per_step(bits)))
      .as_uint();
}

}  // namespace brelind
