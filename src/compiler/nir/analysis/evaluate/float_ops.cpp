// Float arithmetic, comparisons and reductions. Half floats are computed in single precision, and nothing but ffma
// is fused.

#include <cmath>

#include "compiler/nir/analysis/evaluate/evaluation.h"
#include "util/numeric/float_rtz.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

constexpr float smallest_normal_half = 0x1p-14f;

// Ignore a NaN operand and order -0 below +0.
template <typename T>
T minimum(T x, T y) {
  // If x is NaN the comparisons fail and y is returned; if y is NaN, x is. Two NaNs therefore give
  // NaN. The sign test settles equal zeros, so minimum(+0, -0) is -0.
  return std::isnan(y) || x < y || (x == y && std::signbit(x)) ? x : y;
}
template <typename T>
T maximum(T x, T y) {
  return std::isnan(y) || x > y || (x == y && !std::signbit(x)) ? x : y;
}

template <typename T>
T clamp(T x, T low, T high) {
  // Taking the maximum first sends NaN to the low bound: clamping NaN to 0..1 gives 0, where the
  // reverse order would give 1.
  return minimum(maximum(x, low), high);
}

template <typename T>
T sign(T x) {
  return std::isnan(x) ? 0 : x == 0 ? x : std::copysign(T(1), x);
}

template <typename T>
T quantize_to_half(T x) {
  // Magnitudes below 2^-14 would be subnormal as a half and become a signed zero: 2^-15 gives 0. A
  // NaN fails the comparison and goes through the conversion.
  return std::abs(x) < smallest_normal_half ? std::copysign(T(0), x) : half_to_float(float_to_half(float(x)));
}

// Anything but a normal result (zero, subnormal, infinite or NaN) becomes a zero with the sign of x; GLSL leaves an
// overflow undefined.
template <typename T>
T scale_by_power_of_two(T x, int exponent) {
  const T result = std::ldexp(x, exponent);
  return std::isnormal(result) ? result : std::copysign(T(0), x);
}

int binary_exponent(double x) {
  int exponent = 0;
  // std::frexp leaves the exponent unspecified for infinities and NaN, so those keep 0. For 8,
  // which is 0.5 * 2^4, it is 4.
  if (std::isfinite(x)) std::frexp(x, &exponent);
  return exponent;
}

// Truncating in double precision and again when storing is the same as truncating once.
bool rounded(nir_evaluation& e, auto nearest, double (*toward_zero)(double, double)) {
  return e.rounds_to_zero() ? e.floats<2>(toward_zero) : e.floats<2>(nearest);
}

double fused_multiply_add(const nir_evaluation& e, double x, double y, double z) {
  if (e.rounds_to_zero()) return double_fma_rtz(x, y, z);
  // The float overload rounds once, whereas a fused result in double would be rounded again on its
  // way to 32 bits. The casts are exact, as 32-bit operands were read as floats.
  if (e.bit_size == 32) return std::fma(float(x), float(y), float(z));
  return std::fma(x, y, z);
}

// The terms are added from the last to the first.
template <typename T>
T dot(const nir_evaluation& e) {
  unsigned i = e.info.input_sizes[0] - 1;
  // Starting from a product and not from 0 keeps a sum of negative zeros at -0, since 0 + -0 is
  // +0. The order of the terms affects rounding, so reversing the loop could change folded values.
  T sum = e.real<T>(0, i) * e.real<T>(1, i);
  while (i-- > 0) sum += e.real<T>(0, i) * e.real<T>(1, i);
  return sum;
}

template <typename T>
T homogeneous_dot(const nir_evaluation& e) {
  auto product = [&](unsigned i) { return e.real<T>(0, i) * e.real<T>(1, i); };
  // The first source's fourth component counts as 1 and is not read. The terms are added from the
  // first to the last, unlike in dot().
  return product(0) + product(1) + product(2) + e.real<T>(1, 3);
}

template <typename T>
T horizontal_sum(const nir_evaluation& e) {
  T sum = e.real<T>(0, 0);
  for (unsigned i = 1; i < e.info.input_sizes[0]; i++) sum += e.real<T>(0, i);
  return sum;
}

template <typename T>
bool all_equal(const nir_evaluation& e) {
  // A NaN differs from itself, so one in either source makes this false, while -0 and +0 count as
  // equal.
  for (unsigned i = 0; i < e.info.input_sizes[0]; i++)
    if (e.real<T>(0, i) != e.real<T>(1, i)) return false;
  return true;
}

// Stores the one value of a reduction in every result component.
bool reduction(nir_evaluation& e, auto formula) {
  // The capture is initialised once, before anything is stored, and the inner lambda only hands
  // that value to each component.
  return e.in_precision([&](auto type) { return e.components([value = formula(type)](unsigned) { return value; }); });
}

}  // namespace

bool nir_evaluate_float_op(nir_evaluation& e) {
  // clang-format off
  switch (e.op) {
    case nir_op_fabs: return e.floats<1>([](auto x) { return std::abs(x); });
    case nir_op_fneg: return e.floats<1>([](auto x) { return -x; });
    case nir_op_fsign: return e.floats<1>([](auto x) { return sign(x); });
    case nir_op_frcp: return e.floats<1>([](auto x) { return 1 / x; });
    case nir_op_fsqrt: return e.floats<1>([](auto x) { return std::sqrt(x); });
    case nir_op_frsq: return e.floats<1>([](auto x) { return 1 / std::sqrt(x); });
    case nir_op_fceil: return e.floats<1>([](auto x) { return std::ceil(x); });
    case nir_op_ffloor: return e.floats<1>([](auto x) { return std::floor(x); });
    case nir_op_ftrunc: return e.floats<1>([](auto x) { return std::trunc(x); });
    // std::nearbyint follows the current rounding mode, which must be the default for ties to go
    // to even: 2.5 gives 2 and 3.5 gives 4.
    case nir_op_fround_even: return e.floats<1>([](auto x) { return std::nearbyint(x); });
    case nir_op_ffract: return e.floats<1>([](auto x) { return x - std::floor(x); });
    case nir_op_fsin: return e.floats<1>([](auto x) { return std::sin(x); });
    case nir_op_fcos: return e.floats<1>([](auto x) { return std::cos(x); });
    // Of doubles too, in single precision: the rasterisers' shader code computes them so, and a folded value must be
    // the one that the shader would have computed.
    case nir_op_fexp2: return e.floats<1>([](auto x) { return decltype(x)(std::exp2(float(x))); });
    case nir_op_flog2: return e.floats<1>([](auto x) { return decltype(x)(std::log2(float(x))); });
    case nir_op_fsat: return e.floats<1>([]<typename T>(T x) { return clamp<T>(x, 0, 1); });
    case nir_op_fsat_signed: return e.floats<1>([]<typename T>(T x) { return clamp<T>(x, -1, 1); });
    case nir_op_fclamp_pos: return e.floats<1>([]<typename T>(T x) { return maximum<T>(x, 0); });
    case nir_op_fquantize2f16: return e.floats<1>([](auto x) { return quantize_to_half(x); });
    case nir_op_frexp_exp: return e.floats<1>(binary_exponent);
    // Scaling by the exponent that frexp_exp reports leaves a magnitude from 0.5 up to but not
    // including 1: 8 gives 0.5. Zero, infinities and NaN have exponent 0 here and come back
    // unchanged.
    case nir_op_frexp_sig: return e.floats<1>([](double x) { return std::ldexp(x, -binary_exponent(x)); });

    case nir_op_fadd: return rounded(e, [](auto x, auto y) { return x + y; }, double_add_rtz);
    case nir_op_fsub: return rounded(e, [](auto x, auto y) { return x - y; }, double_sub_rtz);
    case nir_op_fmul: return rounded(e, [](auto x, auto y) { return x * y; }, double_mul_rtz);
    // A zero operand wins even over infinity or NaN, and the result is then +0 whatever the signs.
    case nir_op_fmulz: return e.floats<2>([](double x, double y) { return x == 0 || y == 0 ? 0 : x * y; });
    case nir_op_ffma: return e.floats<3>([&](double x, double y, double z) { return fused_multiply_add(e, x, y, z); });
    case nir_op_ffmaz:
      return e.floats<3>([&](double x, double y, double z) {
        // Adding 0.0 stands for the product that was skipped: a z of -0 becomes +0, as it would
        // after adding a positive zero.
        return x == 0 || y == 0 ? z + 0.0 : fused_multiply_add(e, x, y, z);
      });
    case nir_op_fdiv: return e.floats<2>([](auto x, auto y) { return x / y; });
    case nir_op_fpow: return e.floats<2>([](auto x, auto y) { return std::pow(x, y); });
    // floor gives a result with the sign of y and trunc one with the sign of x: for -1 and 3, fmod
    // is 2 and frem is -1.
    case nir_op_fmod: return e.floats<2>([](auto x, auto y) { return x - y * std::floor(x / y); });
    case nir_op_frem: return e.floats<2>([](auto x, auto y) { return x - y * std::trunc(x / y); });
    case nir_op_fmin: return e.floats<2>([](auto x, auto y) { return minimum(x, y); });
    case nir_op_fmax: return e.floats<2>([](auto x, auto y) { return maximum(x, y); });
    case nir_op_flrp: return e.floats<3>([](auto x, auto y, auto t) { return x * (1 - t) + y * t; });
    case nir_op_ldexp:
      return e.in_precision([&]<typename T>(T) {
        return e.components([&](unsigned i) { return scale_by_power_of_two(e.real<T>(0, i), int(e.integer(1, i).s)); });
      });

    // The formula returns bool, which encode() stores as a float or a boolean according to the
    // opcode's result type, so both families share one line.
    case nir_op_seq: case NIR_ANY_BOOL(feq): return e.floats<2>([](auto x, auto y) { return x == y; });
    case nir_op_sne: case NIR_ANY_BOOL(fneu): return e.floats<2>([](auto x, auto y) { return x != y; });
    case nir_op_slt: case NIR_ANY_BOOL(flt): return e.floats<2>([](auto x, auto y) { return x < y; });
    case nir_op_sge: case NIR_ANY_BOOL(fge): return e.floats<2>([](auto x, auto y) { return x >= y; });
    // Ordered comparisons with NaN are false, so this negated form is true for NaN, unlike x == y.
    // Likewise fneo is false for NaN where fneu is true.
    case NIR_ANY_BOOL(fequ): return e.floats<2>([](auto x, auto y) { return !(x < y || x > y); });
    case NIR_ANY_BOOL(fneo): return e.floats<2>([](auto x, auto y) { return x < y || x > y; });
    case NIR_ANY_BOOL(fltu): return e.floats<2>([](auto x, auto y) { return !(x >= y); });
    case NIR_ANY_BOOL(fgeu): return e.floats<2>([](auto x, auto y) { return !(x < y); });
    case NIR_ANY_BOOL(ford): return e.floats<2>([](auto x, auto y) { return !std::isunordered(x, y); });
    case NIR_ANY_BOOL(funord): return e.floats<2>([](auto x, auto y) { return std::isunordered(x, y); });
    case nir_op_fisfinite:
    case nir_op_fisfinite32: return e.floats<1>([](auto x) { return std::isfinite(x); });
    case nir_op_fisnormal:
      return e.floats<1>([&](auto x) {
        // Halves are held as floats, where 2^-15 is a normal number, so a 16-bit operand must also
        // reach the half's own lower limit.
        return std::isnormal(x) && (e.bit_size > 16 || std::abs(x) >= smallest_normal_half);
      });

    // A NaN condition is unequal to 0 and selects x; in the two ordered forms below it selects y.
    case nir_op_fcsel: return e.floats<3>([](auto c, auto x, auto y) { return c != 0 ? x : y; });
    case nir_op_fcsel_ge: return e.floats<3>([](auto c, auto x, auto y) { return c >= 0 ? x : y; });
    case nir_op_fcsel_gt: return e.floats<3>([](auto c, auto x, auto y) { return c > 0 ? x : y; });

    case NIR_ANY_COUNT(fall_equal, ):
    case NIR_ANY_REDUCTION(all_fequal): return reduction(e, [&]<typename T>(T) { return all_equal<T>(e); });
    case NIR_ANY_COUNT(fany_nequal, ):
    case NIR_ANY_REDUCTION(any_fnequal): return reduction(e, [&]<typename T>(T) { return !all_equal<T>(e); });
    case NIR_ANY_COUNT(fdot, ):
    case NIR_ANY_COUNT(fdot, _replicated): return reduction(e, [&]<typename T>(T) { return dot<T>(e); });
    case nir_op_fdph:
    case nir_op_fdph_replicated: return reduction(e, [&]<typename T>(T) { return homogeneous_dot<T>(e); });
    case nir_op_fsum2: case nir_op_fsum3:
    case nir_op_fsum4: return reduction(e, [&]<typename T>(T) { return horizontal_sum<T>(e); });
    default: return false;
  }
  // clang-format on
}

}  // namespace brelind
