/*
 * Checks the emitters of vector arithmetic by compiling them and running the result on the CPU.
 * Inputs are edge values plus random ones from fixed seeds, or every code where the type is small
 * enough, so a failure repeats. They go through the fixture's map for one result per lane, or its
 * run for code that loads and stores whole vectors itself. Results are then compared with scalar
 * C++ code or with tables worked out by hand, exactly where the operation promises it and within a
 * tolerance elsewhere.
 */
#include "pipe/brelvm/arith/arithmetic.h"

#include <bit>
#include <cmath>
#include <numeric>
#include <random>

#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/convert.h"
#include "pipe/brelvm/arith/quad.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/arith/small_float.h"
#include "pipe/brelvm/arith/transcendental.h"
#include "pipe/brelvm/format/srgb.h"
#include "support/jit/jit_fixture.h"
#include "util/format/scalar.h"
#include "util/numeric/half_float.h"
#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

class arithmetic : public jit_fixture {};
// A TEST_P body runs only for the parameters it is instantiated with, and this line supplies them
// for the whole fixture.
BRELIND_TEST_ON_EVERY_CPU(arithmetic);

// The halves test ties, and 8388607.5 is the largest single that still has a fraction. 1e30 lies
// beyond the range of any integer lane. There are 16 edge values before the 1000 random ones.
template <typename T>
std::vector<T> edges_and_random(T low, T high) {
  std::vector<T> values = {0,    -0.0, 0.5,       -0.5,     1,    -1,       1.5,       2.5,
                           -2.5, -0.3, 8388607.5, 16777218, 1e30, INFINITY, -INFINITY, NAN};
  std::mt19937 random(1);
  for (int i = 0; i < 1000; ++i) values.push_back(std::uniform_real_distribution<T>(low, high)(random));
  return values;
}

// Counting to 65536 with a 16-bit type, or to 256 with codes of a byte, covers each bit pattern
// once.
template <typename T>
std::vector<T> counting(size_t count) {
  std::vector<T> values(count);
  std::iota(values.begin(), values.end(), 0);
  return values;
}

// Any NaN matches any other, whatever its sign or payload, but 0 and -0 differ. Singles widen to
// double without loss, so one function serves both widths.
bool identical(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : a == b && std::signbit(a) == std::signbit(b);
}

TEST_P(arithmetic, rounding_is_exact_for_singles_and_doubles) {
  // nearbyint follows the current rounding mode, by default to nearest with ties to even, so the
  // rounding emitter must turn 2.5 into 2 and not 3.
  const std::pair<jit_value (*)(const jit_value&), double (*)(double)> cases[] = {{brelvm_vec_floor, std::floor},
                                                                                  {brelvm_vec_ceil, std::ceil},
                                                                                  {brelvm_vec_trunc, std::trunc},
                                                                                  {brelvm_vec_round, std::nearbyint}};
  const auto check = [&]<typename T>(const std::vector<T>& inputs) {
    for (const auto& [emit, reference] : cases) {
      const std::vector<T> results = map<T>(emit, inputs);
      for (size_t i = 0; i < inputs.size(); ++i) ASSERT_PRED2(identical, results[i], reference(inputs[i])) << inputs[i];
    }
  };
  check(edges_and_random<float>(-100, 100));
  check(edges_and_random<double>(-1e12, 1e12));
  // 0.49999997 is the largest single below one half. Adding 0.5 and truncating would give 1, since
  // the sum rounds up to 1.0.
  EXPECT_EQ(map<int>(brelvm_vec_iround, std::vector{2.5f, -3.5f, 0.49999997f}), (std::vector{2, -4, 0}));
  // x - floor(x) is 1 - 1e-20 here, which rounds to 1 in single precision. The safe variant must
  // stay below 1.
  EXPECT_LT(map<float>(brelvm_vec_fract_safe, std::vector{-1e-20f})[0], 1);
}

// Code of 512-bit vectors converts each vector whole, and must round as the narrower code does, out-of-range and
// NaN lanes too.
TEST(wide_arithmetic, rounds_sixteen_lanes_to_integers_as_narrower_code_does) {
  if (!cpu_caps_get().has_avx512f) GTEST_SKIP() << "the processor has no AVX-512";
  constexpr unsigned lanes = 16;
  std::vector<float> inputs = edges_and_random<float>(-1e4f, 1e4f);
  // Whole vectors only: 1016 values become 1008. The cut falls at the end, so the edge values at
  // the front are kept.
  inputs.resize(inputs.size() / lanes * lanes);
  std::vector<int32_t> results(inputs.size());
  jit_module_state state("wide");
  // Set before any code is emitted, since the emitters choose their instructions while the
  // function is being built.
  state.wide_vectors = true;
  {
    jit_function function(state, "test", {});
    // The loop runs while emitting, so the function holds one load, conversion and store for each
    // block of 16, with the host addresses fixed in it. Neither vector may be resized before the
    // call.
    for (unsigned i = 0; i < inputs.size(); i += lanes) {
      const jit_value value = state.host_pointer(&inputs[i]).load(jit_f32.lanes(lanes));
      state.host_pointer(&results[i]).store(brelvm_vec_iround(value));
    }
    function.emit_return({});
  }
  ASSERT_TRUE(state.compile()) << state.error();
  state.function_address<void()>("test")();
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The comparison is false for NaN, so NaN, the infinities and 1e30 all expect INT32_MIN. The
    // scalar cast is then not evaluated, as it would be undefined for them.
    const bool in_range = std::abs(inputs[i]) < 0x1p31f;
    EXPECT_EQ(results[i], in_range ? int32_t(std::nearbyint(inputs[i])) : INT32_MIN) << inputs[i];
  }
}

// Edge values and random words, with a second operand of the same length.
std::vector<int> integer_edges_and_random() {
  std::vector<int> values = {0, 1, -1, 2, INT32_MIN, INT32_MAX, 0x80, 0x7fff0000, -0x80000 - 7};
  std::mt19937 random(3);
  for (int i = 0; i < 1000; ++i) values.push_back(int(random()));
  return values;
}

// Bit f holds comparison function f of a and b.
template <class Compare>
jit_value function_bits(Compare compare, const jit_value& a, const jit_value& b) {
  jit_value bits;
  // A comparison gives a mask of all ones or all zeros in each lane, from which the AND keeps the
  // one bit of this function. The shift binds tighter than the AND.
  for (int func = PIPE_FUNC_NEVER; func <= PIPE_FUNC_ALWAYS; ++func)
    bits |= compare(pipe_compare_func(func), a, b).to_mask() & 1 << func;
  return bits;
}

template <class T>
int64_t function_bits_of(T a, T b) {
  // Indexed by the numeric order of the comparison functions. For 1 and 2 the true ones are less,
  // less-or-equal, not-equal and always, which makes 0xaa; equal operands make 0xcc.
  const bool holds[] = {false, a < b, a == b, a <= b, a > b, a != b, a >= b, true};
  int64_t bits = 0;
  for (int func = PIPE_FUNC_NEVER; func <= PIPE_FUNC_ALWAYS; ++func) bits |= int64_t{holds[func]} << func;
  return bits;
}

TEST_P(arithmetic, integer_emitters_agree_with_scalar_code) {
  using emitter = jit_value (*)(const jit_value&, const jit_value&);
  using reference = int64_t (*)(int32_t, int32_t);
  // Each emitter is paired with a scalar version whose 64-bit result is cut to 32 bits for the
  // comparison. The bit field takes 7 bits from bit 5: shifting left by 20 brings bit 11 to the
  // top, and shifting right by 25 leaves the field, sign-extended for signed lanes.
  const std::pair<emitter, reference> cases[] = {
      {[](auto a, auto b) { return brelvm_vec_mul_hi(a, b); },
       [](int32_t a, int32_t b) { return int64_t{a} * b >> 32; }},
      {[](auto a, auto b) { return brelvm_vec_mul_hi(a.as_uint(), b.as_uint()); },
       [](int32_t a, int32_t b) { return int64_t(uint64_t(uint32_t(a)) * uint32_t(b) >> 32); }},
      {[](auto a, auto) { return brelvm_vec_abs(a); },
       [](int32_t a, int32_t) { return int64_t(a == INT32_MIN ? a : std::abs(a)); }},
      {[](auto a, auto) { return brelvm_vec_sign(a); }, [](int32_t a, int32_t) { return int64_t{(a > 0) - (a < 0)}; }},
      {[](auto a, auto) { return brelvm_vec_ctpop(a); },
       [](int32_t a, int32_t) { return int64_t{std::popcount(uint32_t(a))}; }},
      {[](auto a, auto) { return brelvm_vec_ctlz(a); },
       [](int32_t a, int32_t) { return int64_t{std::countl_zero(uint32_t(a))}; }},
      {[](auto a, auto) { return brelvm_vec_cttz(a); },
       [](int32_t a, int32_t) { return int64_t{a ? std::countr_zero(uint32_t(a)) : -1}; }},
      {[](auto a, auto) { return brelvm_vec_bitreverse(a); },
       [](int32_t a, int32_t) {
         uint32_t reversed = 0;
         for (int bit = 0; bit < 32; ++bit) reversed |= (uint32_t(a) >> bit & 1) << (31 - bit);
         return int64_t(int32_t(reversed));
       }},
      {[](auto a, auto) { return brelvm_vec_bit_field(a, 5, 7); },
       [](int32_t a, int32_t) { return int64_t(int32_t(uint32_t(a) << 20) >> 25); }},
      {[](auto a, auto) { return brelvm_vec_bit_field(a.as_uint(), 5, 7); },
       [](int32_t a, int32_t) { return int64_t(uint32_t(a) >> 5 & 0x7f); }},
      {[](auto a, auto b) {
         // Folds the flag into the result so that one integer checks both: where a carry occurs,
         // the sum is inverted.
         jit_value carry;
         const jit_value sum = brelvm_uadd_overflow(a, b, carry);
         return sum ^ carry.to_mask();
       },
       [](int32_t a, int32_t b) {
         // An unsigned sum below its operand has wrapped. -1 + 1 gives 0, below 0xffffffff, so the
         // expected result is ~0.
         const uint32_t sum = uint32_t(a) + uint32_t(b);
         return int64_t(int32_t(sum < uint32_t(a) ? ~sum : sum));
       }},
      {[](auto a, auto b) {
         jit_value borrow;
         const jit_value difference = brelvm_usub_overflow(a, b, borrow);
         return difference ^ borrow.to_mask();
       },
       [](int32_t a, int32_t b) {
         // Unsigned subtraction borrows when a is below b: 1 - 0xffffffff leaves 2 with a borrow,
         // so ~2 = -3 is expected.
         const uint32_t difference = uint32_t(a) - uint32_t(b);
         return int64_t(int32_t(uint32_t(a) < uint32_t(b) ? ~difference : difference));
       }},
      // Integers have no unordered outcome, and compare by the signedness of their type.
      {[](auto a, auto b) {
         // Packs three sets of function bits into one lane: signed in bits 0 to 7, unsigned in 8
         // to 15, and the ordered comparison of unsigned values in 16 to 23. For -1 and 1 that is
         // 0xf0f0aa, as -1 is the smaller signed value but the larger unsigned one.
         const jit_value as_unsigned = function_bits(brelvm_vec_compare, a.as_uint(), b.as_uint()).as_int();
         return function_bits(brelvm_vec_compare, a, b) | as_unsigned << 8 |
                function_bits(brelvm_vec_compare_ordered, a.as_uint(), b.as_uint()).as_int() << 16;
       },
       [](int32_t a, int32_t b) {
         const int64_t as_unsigned = function_bits_of(uint32_t(a), uint32_t(b));
         return function_bits_of(a, b) | as_unsigned << 8 | as_unsigned << 16;
       }},
      {[](auto a, auto b) { return brelvm_vec_min(a, b) + brelvm_vec_max(a.as_uint(), b.as_uint()).as_int(); },
       [](int32_t a, int32_t b) {
         // Added as unsigned, since the sum may wrap and signed overflow is undefined in C++. For
         // INT32_MIN and INT32_MAX both terms are 0x80000000 and the sum is 0.
         return int64_t(int32_t(uint32_t(std::min(a, b)) + std::max(uint32_t(a), uint32_t(b))));
       }},
  };
  std::vector<int> a = integer_edges_and_random();
  // Reversing pairs the edge values at one end with random values at the other. Edge values do not
  // meet each other that way, hence the pairs added below.
  std::vector<int> b(a.rbegin(), a.rend());
  // Each sign against the other, and equal operands.
  for (auto [x, y] : {std::pair{-1, 1}, {1, -1}, {INT32_MIN, INT32_MAX}, {7, 7}}) {
    a.push_back(x);
    b.push_back(y);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::vector<int> results = map<int>(cases[i].first, a, b);
    for (size_t k = 0; k < a.size(); ++k)
      ASSERT_EQ(results[k], int32_t(cases[i].second(a[k], b[k]))) << "case " << i << ": " << a[k] << ", " << b[k];
  }
}

// The same checks run for singles and doubles. The second operand is again the first one reversed.
TEST_P(arithmetic, float_emitters_agree_with_scalar_code_in_both_widths) {
  const auto check = [&]<typename T>(const std::vector<T>& a) {
    using bits = std::conditional_t<sizeof(T) == 8, int64_t, int32_t>;
    const std::vector<T> b(a.rbegin(), a.rend());
    // The tolerance is relative to the expected value. Without one, or where the expected value is
    // infinite or NaN, the result must be identical, so an overflow has to show in both.
    const auto same = [&](const std::vector<T>& results, auto reference, double tolerance = 0) {
      for (size_t k = 0; k < a.size(); ++k) {
        const T expected = reference(a[k], b[k]);
        if (tolerance && std::isfinite(expected))
          ASSERT_NEAR(results[k], expected, tolerance * std::abs(expected)) << a[k] << ", " << b[k];
        else
          ASSERT_PRED2(identical, results[k], expected) << a[k] << ", " << b[k];
      }
    };
    same(map<T>([](auto x, auto y) { return brelvm_vec_copysign(x, y); }, a, b),
         [](T x, T y) { return std::copysign(x, y); });
    same(map<T>([](auto x, auto) { return brelvm_vec_abs(x); }, a, b), [](T x, T) { return std::abs(x); });
    same(map<T>([](auto x, auto) { return brelvm_vec_sqrt(x); }, a, b), [](T x, T) { return std::sqrt(x); });
    same(map<T>([](auto x, auto) { return brelvm_vec_rsqrt(x); }, a, b), [](T x, T) { return 1 / std::sqrt(x); }, 1e-6);
    same(
        map<T>([](auto x, auto y) { return brelvm_vec_mad(x, y, x); }, a, b), [](T x, T y) { return x * y + x; }, 1e-6);
    // NaN must come out as the upper bound, whereas std::clamp would hand NaN back; the reference
    // therefore treats it apart.
    same(map<T>([](auto x, auto) { return brelvm_vec_clamp(x, -1.0, 1.0); }, a, b),
         [](T x, T) { return std::isnan(x) ? T(1) : std::clamp(x, T(-1), T(1)); });
    same(map<T>([](auto x, auto) { return brelvm_vec_complement(x); }, a, b), [](T x, T) { return 1 - x; });
    // The first operand is the weight and the others are the ends, here y and -y. With x = 0.5 and
    // y = 2 the result is 2 + 0.5 * -4 = 0.
    same(
        map<T>([](auto x, auto y) { return brelvm_vec_lerp(x, y, -y); }, a, b),
        [](T x, T y) { return y + x * (-y - y); }, 1e-6);
    // The classes take their masks from the width: a double is not judged by its upper word.
    const std::vector<bits> classes = map<bits>(
        [](auto x, auto) {
          return (brelvm_vec_isnan(x).to_mask(x.width()) & 1) | (brelvm_vec_isfinite(x).to_mask(x.width()) & 2);
        },
        a, b);
    // Bit 0 stands for NaN and bit 1 for finite, so a number gives 2, a NaN 1 and an infinity 0.
    for (size_t k = 0; k < a.size(); ++k) ASSERT_EQ(classes[k], std::isnan(a[k]) | std::isfinite(a[k]) << 1) << a[k];
  };
  check(edges_and_random<float>(-100, 100));
  std::vector<double> doubles = edges_and_random<double>(-1e12, 1e12);
  // A NaN whose upper word reads as an infinity, and doubles beyond the range of a single.
  doubles.insert(doubles.end(), {std::bit_cast<double>(0x7ff0'0000'0000'0001ull), 0x1p-1000, 1e300, -1e-300});
  check(doubles);
}

TEST_P(arithmetic, transcendentals_meet_the_shading_language_precision) {
  // A case with a relative tolerance is checked over all inputs. One with only an absolute
  // tolerance is checked up to its high bound.
  struct {
    jit_value (*emit)(const jit_value&);
    double (*reference)(double);
    float low, high, absolute, relative;
  } const cases[] = {
      {brelvm_vec_exp2, std::exp2, -120, 120, 0, 4e-7},
      {brelvm_vec_log2_safe, std::log2, -1, 1000, 4e-7, 3e-7},
      {brelvm_vec_sin, std::sin, -100, 100, 1e-6, 0},
      {brelvm_vec_cos, std::cos, -100, 100, 1e-6, 0},
  };
  for (const auto& test : cases) {
    // The range for log2 starts at -1, so some random inputs are negative and must give NaN.
    const std::vector<float> inputs = edges_and_random(test.low, test.high), results = map<float>(test.emit, inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Computed in double and then narrowed, so a power too large for a single becomes infinity
      // here too.
      const float expected = test.reference(inputs[i]);
      // Infinite and NaN results must match for any input. Sine and cosine of large finite inputs
      // such as 8388607.5 are not compared at all, as their cases have no relative tolerance.
      if (!std::isfinite(expected))
        ASSERT_PRED2(identical, results[i], expected) << inputs[i];
      else if (test.relative || std::abs(inputs[i]) <= test.high)
        ASSERT_NEAR(results[i], expected, test.absolute + test.relative * std::abs(expected)) << inputs[i];
    }
  }
  // A base of zero gives 0 here even for the exponents 0 and -1, where std::pow returns 1 and
  // infinity. Any other base to the power 0 still gives 1.
  EXPECT_EQ(map<float>(brelvm_vec_pow, std::vector<float>{0, 0, 2, 5}, std::vector<float>{0, -1, 10, 0}),
            (std::vector<float>{0, 0, 1024, 1}));
  // log2 rounded to the nearest integer, the halfway points lying at the powers of sqrt(2)
  EXPECT_EQ(map<int>(brelvm_vec_ilog2, std::vector<float>{1, 1.5f, 0.7f, 8, 11, 12, 1.0f / 1024}),
            (std::vector{0, 1, -1, 3, 3, 4, -10}));
}

TEST_P(arithmetic, nans_go_where_each_operation_promises) {
  // NaN stands first in one pair and second in another, because min and max instructions may treat
  // the two operands differently.
  const std::vector<float> a = {NAN, 2, 1, 3}, b = {2, NAN, 2, 3};
  EXPECT_EQ(map<float>([](auto x, auto y) { return brelvm_vec_max(x, y, BRELVM_NAN_OTHER); }, a, b),
            (std::vector<float>{2, 2, 2, 3}));
  // NaN saturates to 0, unlike the general clamp above, which takes it to the upper bound.
  EXPECT_EQ(map<float>(brelvm_vec_saturate, std::vector<float>{NAN, -1, 2}), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(map<float>(brelvm_vec_sign, std::vector<float>{NAN, -3, 0}), (std::vector<float>{0, -1, 0}));
  EXPECT_EQ(map<float>([](auto x) { return x / 0.0; }, std::vector<float>{1})[0], INFINITY);

  const auto every_function = [](auto compare) {
    return [=](const jit_value& x, const jit_value& y) {
      jit_value bits;
      for (int func = 0; func < 8; ++func) bits |= compare(pipe_compare_func(func), x, y).to_mask() & 1 << func;
      return bits;
    };
  };
  // With a NaN operand each function but NEVER holds, giving 0xfe. The ordered comparison below is
  // the opposite: only ALWAYS holds, giving 0x80. The pairs 1, 2 and 3, 3 give 0xaa and 0xcc in
  // both.
  EXPECT_EQ(map<int>(every_function(brelvm_vec_compare), a, b), (std::vector{0xfe, 0xfe, 0xaa, 0xcc}));
  EXPECT_EQ(map<int>(every_function(brelvm_vec_compare_ordered), a, b), (std::vector{0x80, 0x80, 0xaa, 0xcc}));
}

TEST_P(arithmetic, normalised_bytes_behave_as_fractions) {
  std::vector<uint8_t> a, b;
  // The low byte of i goes to a and the high byte to b, so all 65536 pairs of bytes occur.
  for (int i = 0; i < 65536; ++i) a.push_back(i), b.push_back(i >> 8);
  // Reinterprets the bytes as normalised lanes without changing a bit, so that the plain operators
  // act on fractions.
  const auto apply = [&](brelvm_vec_type kind, auto operation) {
    return map<uint8_t>(
        [&](auto x, auto y) { return operation(x.as(kind.lanes(x.length())), y.as(kind.lanes(x.length()))); }, a, b);
  };
  const auto products = apply(jit_unorm(8), std::multiplies()), sums = apply(jit_unorm(8), std::plus());
  const auto signed_products = apply(jit_snorm(8), std::multiplies());
  // Blends from y to its complement by x. For these bytes the complement is 255 - y, which the
  // check below uses as the other end.
  const auto mixes = apply(jit_unorm(8), [](auto x, auto y) { return brelvm_vec_lerp(x, y, ~y); });
  for (size_t i = 0; i < a.size(); ++i) {
    // The product is the exact fraction rounded to nearest: 128 * 128 / 255 is 64.25 and gives 64.
    // Sums stop at 255, so 200 + 100 gives 255.
    ASSERT_EQ(products[i], std::lround(a[i] * b[i] / 255.0));
    ASSERT_EQ(sums[i], std::min(a[i] + b[i], 255));
    // Both -128 and -127 stand for -1, so the product is clamped: -128 * -128 / 127 is about 129
    // and must give 127. The tolerance of 0.51 asks for the nearest integer and leaves ties free.
    ASSERT_NEAR(int8_t(signed_products[i]), std::clamp(int8_t(a[i]) * int8_t(b[i]) / 127.0, -127.0, 127.0), 0.51);
    // A weight of 0 or 255 must return the end exactly; between them an error of one step is
    // allowed.
    ASSERT_NEAR(mixes[i], std::lerp(b[i], 255.0 - b[i], a[i] / 255.0), a[i] % 255 ? 1 : 0);
  }
}

TEST_P(arithmetic, every_half_converts_both_ways) {
  const std::vector<float> floats = map<float>(brelvm_half_to_float, counting<uint16_t>(65536));
  for (size_t half = 0; half < floats.size(); ++half) ASSERT_PRED2(identical, floats[half], half_to_float(half));
  // A factor of 1 tests the round trip. With 1.0007, the value 1 moves 0.72 of a step up and must
  // still give 1, where rounding to nearest would go to the next half. A factor of 30 drives large
  // values out of range.
  for (float stretch : {1.0f, 1.0007f, 30.0f}) {
    std::vector<float> inputs = floats;
    for (float& input : inputs) input *= stretch;
    const std::vector<uint16_t> halves = map<uint16_t>(brelvm_float_to_half, inputs);
    // Compares the decoded values rather than the codes, so two different encodings of NaN count
    // as equal.
    for (size_t i = 0; i < inputs.size(); ++i)
      ASSERT_PRED2(identical, half_to_float(halves[i]), half_to_float(float_to_half_rtz(inputs[i]))) << inputs[i];
  }
}

// Packed unsigned floats: negative values and -infinity are 0, a finite overflow the largest finite value, infinity and
// NaN keep their meaning; the fields lie at bits 0, 11 and 22.
TEST_P(arithmetic, packed_unsigned_floats_encode_each_field) {
  struct case_ {
    float input;
    uint32_t eleven_bits, ten_bits;
  };
  // The expected codes have 5 exponent bits over 6 or 5 mantissa bits. 1 is 15 << 6 = 0x3c0 or 15
  // << 5 = 0x1e0. 2^-18 is below the normal range, where a step is 2^-20 or 2^-19, so it gives 4
  // and 2.
  const case_ cases[] = {{1, 0x3c0, 0x1e0},   {-1, 0, 0},           {-INFINITY, 0, 0},   {INFINITY, 0x7c0, 0x3e0},
                         {NAN, 0x7e0, 0x3f0}, {-NAN, 0x7e0, 0x3f0}, {1e6, 0x7bf, 0x3df}, {0x1p-18f, 4, 2}};
  std::vector<float> inputs;
  for (const case_& c : cases) inputs.push_back(c.input);
  // The same value goes into all three fields, so a field at the wrong place or of the wrong width
  // spoils the word.
  const std::vector<uint32_t> words =
      map<uint32_t>([](const jit_value& x) { return brelvm_float_to_r11g11b10({x, x, x}); }, inputs);
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(words[i], cases[i].eleven_bits | cases[i].eleven_bits << 11 | cases[i].ten_bits << 22) << inputs[i];
}

TEST_P(arithmetic, conversions_clamp_and_keep_the_ends_exact) {
  const auto to = [](brelvm_vec_type type) { return [=](const jit_value& x) { return brelvm_conv(x, type); }; };
  const std::vector<float> reals = {0.5, 1, 1.5, -0.2, INFINITY, NAN};
  // 0.5 is 127.5 steps and rounds to 128. Values outside 0 to 1 go to the nearer end, infinity
  // included, and NaN gives 0.
  EXPECT_EQ(map<uint8_t>(to(jit_unorm(8)), reals), (std::vector<uint8_t>{128, 255, 255, 0, 255, 0}));
  // A single cannot hold 2^32 - 1, so scaling by it is not exact, yet 1 must still give all ones.
  EXPECT_EQ(map<uint32_t>(to(jit_unorm(32)), reals), (std::vector{1u << 31, ~0u, ~0u, 0u, ~0u, 0u}));
  // The lower end is -32767, not -32768, so that -1 and 1 lie equally far from 0; -2 and -infinity
  // stop there as well.
  EXPECT_EQ(map<int16_t>(to(jit_snorm(16)), std::vector<float>{-2, 1, 0, NAN, -INFINITY, 0.5}),
            (std::vector<int16_t>{-32767, 32767, 0, 0, -32767, 16384}));
  EXPECT_EQ(map<int8_t>(to(jit_snorm(8)), std::vector<float>{NAN, -1, 0.5, -0.5}),
            (std::vector<int8_t>{0, -127, 64, -64}));
  // Plain integers truncate towards zero, -7.9 to -7, and values out of range stop at the ends of
  // the type.
  EXPECT_EQ(map<int>(to(jit_i32), std::vector<float>{3e9, -3e9, -7.9}), (std::vector{INT32_MAX, INT32_MIN, -7}));
  EXPECT_EQ(map<uint8_t>(to(jit_u8), std::vector{300, -5, 44}), (std::vector<uint8_t>{255, 0, 44}));
  // The source lanes are unsigned, so ~0u is 4294967295 and clamps to 32767. Read as signed it
  // would have given -1.
  EXPECT_EQ(map<int16_t>(to(jit_i16), std::vector{~0u, 5u}), (std::vector<int16_t>{32767, 5}));
  // The code of all ones must decode to exactly 1 at each width. The shift by 32 - bits stays
  // between 0 and 31, as no width here is 0.
  for (unsigned bits : {1, 2, 5, 6, 8, 10, 16, 24, 32})
    EXPECT_EQ(map<float>([&](auto x) { return brelvm_unorm_to_float(x, bits); }, std::vector{~0u >> (32 - bits)})[0], 1)
        << bits;
}

// Narrower normalised integers take the nearest value, as the format library gives them; wider ones repeat the bits.
TEST_P(arithmetic, normalised_integers_narrow_to_the_nearest_value) {
  const std::vector<uint16_t> shorts = counting<uint16_t>(65536);
  const std::vector<uint8_t> bytes = map<uint8_t>(
      [](const jit_value& x) { return brelvm_conv(x.as(jit_unorm(16).lanes(x.length())), jit_unorm(8)); }, shorts);
  // Taking the top byte would not do: 255 of 65535 is 0.99 of a step of 8 bits and must give 1,
  // while its top byte is 0.
  for (uint32_t x : shorts) ASSERT_EQ(bytes[x], (rescale_unorm<16, 8>(x))) << std::hex << x;

  // The fixed words lie close to points where the rounding changes. From 32 to 16 bits the divisor
  // is 65537, so 0x8000 is just under one half and gives 0.
  std::vector<uint32_t> words = {0,          1,          0x7fff,     0x8000,     0x807f,     0x8080,     0x00ff7fff,
                                 0x00ff8000, 0x7fffffff, 0x80000000, 0x80807f7f, 0xff7fffff, 0xff800000, ~0u};
  std::mt19937 random(3);
  for (int i = 0; i < 200; ++i) words.push_back(random());
  const auto narrowed = [&](unsigned from, unsigned to) {
    // The mask clears the bits above the source width, as the reference for 24 bits does with
    // 0xffffff.
    return map<uint32_t>([=](const jit_value& x) { return brelvm_rescale_unorm(x & bit_mask(from), from, to); }, words);
  };
  const std::vector<uint32_t> to_16 = narrowed(32, 16), to_8 = narrowed(32, 8), from_24 = narrowed(24, 8);
  for (size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(to_16[i], (rescale_unorm<32, 16>(words[i]))) << std::hex << words[i];
    ASSERT_EQ(to_8[i], (rescale_unorm<32, 8>(words[i]))) << std::hex << words[i];
    ASSERT_EQ(from_24[i], (rescale_unorm<24, 8>(words[i] & 0xffffff))) << std::hex << words[i];
  }
}

TEST_P(arithmetic, srgb_codes_decode_closely_and_come_back) {
  const std::vector<int> codes = counting<int>(256);
  const std::vector<float> linear = map<float>([](auto x) { return brelvm_srgb_to_linear(x); }, codes);
  for (int code : codes) {
    const double x = code / 255.0;
    // The reference is the sRGB curve, linear up to 0.04045 and a power above it. The emitter may
    // be off by 0.0012.
    EXPECT_NEAR(linear[code], x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4), 0.0012);
  }
  // Decodes with the emitter above and encodes its results, so the errors of the two together must
  // not move a code by even one step.
  EXPECT_EQ(map<int>([](auto x) { return brelvm_linear_to_srgb(x); }, linear), codes);
}

TEST_P(arithmetic, lanes_move_within_quads) {
  // Two quads of four lanes, in the order top left, top right, bottom left, bottom right.
  const std::vector<int> quads = {1, 2, 5, 7, 10, 30, 20, 60};
  // Each row shares its horizontal difference: 2 - 1 = 1 for the top and 7 - 5 = 2 for the bottom.
  // The vertical one is shared by each column: 5 - 1 = 4 and 7 - 2 = 5.
  EXPECT_EQ(map<int>(brelvm_ddx, quads), (std::vector{1, 1, 2, 2, 20, 20, 40, 40}));
  EXPECT_EQ(map<int>(brelvm_ddy, quads), (std::vector{4, 5, 4, 5, 10, 30, 10, 30}));
  // One vector carries both derivatives of both operands, in the order ddx and ddy of the first,
  // then of the second. The values are those of the top left lane.
  EXPECT_EQ(map<int>([](auto x) { return brelvm_packed_ddx_ddy(x, -x); }, quads),
            (std::vector{1, 4, -1, -4, 20, 10, -20, -10}));
  // Row 2 of the transposed matrix collects lane 2 of each input, 5, 10 and -5. The empty fourth
  // input must read as zero.
  EXPECT_EQ(map<int>([](auto x) { return brelvm_transpose_4x4({x, x * 2, -x, {}})[2]; }, quads),
            (std::vector{5, 10, -5, 0, 20, 40, -20, 0}));
  EXPECT_EQ(map<int>([](auto x) { return brelvm_vec_swizzle_aos(x, make_swizzle("z0x1")); }, quads),
            (std::vector{5, 0, 1, 1, 20, 0, 10, 1}));
}

// One lane over a whole vector, each lane repeated in place (as a pixel's value spreads over its four channels), and
// one channel of every four-lane pixel.
TEST_P(arithmetic, lanes_broadcast_repeat_and_split_by_channel) {
  const std::vector<int> a = {10, 11, 12, 13, 20, 21, 22, 23};
  // The generated code writes straight into these arrays, each of which must hold as many lanes as
  // the vector stored into it.
  int broadcast[8], repeated[8], repeated_one[4], channel[2], mixed[8], rows[2][8];
  run([&](jit_module_state& state) {
    const jit_value x = state.host_pointer(a.data()).load(jit_i32.lanes(8));
    // A set bit takes the channel from the first operand, and the four bits apply to each pixel
    // alike: channels 0 and 2 come from x, 1 and 3 from -x.
    state.host_pointer(mixed).store(brelvm_vec_select_aos(0b0101, x, -x));
    // Joins the first four lanes of both vectors into one row and the last four into the other.
    const auto [top, bottom] = brelvm_quad_twiddle(x, -x);
    state.host_pointer(rows[0]).store(top);
    state.host_pointer(rows[1]).store(bottom);
    state.host_pointer(broadcast).store(brelvm_lane_broadcast(x, 5, 8));
    state.host_pointer(repeated).store(brelvm_expand_lanes(brelvm_extract_range(x, 2, 2), 4));
    // A range of a single lane is tested apart from the wider one above, as it is the smallest
    // input the repetition can get.
    state.host_pointer(repeated_one).store(brelvm_expand_lanes(brelvm_extract_range(x, 7, 1), 4));
    state.host_pointer(channel).store(brelvm_extract_channel_aos(x, 3));
  });
  EXPECT_EQ(std::vector(broadcast, broadcast + 8), std::vector<int>(8, 21));
  EXPECT_EQ(std::vector(repeated, repeated + 8), (std::vector{12, 12, 12, 12, 13, 13, 13, 13}));
  EXPECT_EQ(std::vector(repeated_one, repeated_one + 4), std::vector<int>(4, 23));
  EXPECT_EQ(std::vector(channel, channel + 2), (std::vector{13, 23}));
  EXPECT_EQ(std::vector(mixed, mixed + 8), (std::vector{10, -11, 12, -13, 20, -21, 22, -23}));
  EXPECT_EQ(std::vector(rows[0], rows[0] + 8), (std::vector{10, 11, 12, 13, -10, -11, -12, -13}));
  EXPECT_EQ(std::vector(rows[1], rows[1] + 8), (std::vector{20, 21, 22, 23, -20, -21, -22, -23}));
}

// Interleaving takes the low or high halves of two vectors, or of each 128 bits of them; packing saturates to the
// narrow lanes, whatever their number, and unpacking extends by the sign of the lanes. (-w of -32768 wraps to itself.)
TEST_P(arithmetic, lanes_interleave_pack_and_unpack_at_any_length) {
  const std::vector<int> a = counting<int>(8), b = {8, 9, 10, 11, 12, 13, 14, 15};
  const std::vector<int16_t> words = {300, -5, 255, 256, -32768, 32767, 0, 128};
  int interleaved[4][8], packed_wide[16];
  uint8_t packed_bytes[16];
  int8_t packed_signed[16];
  int widened[2][4];
  uint32_t widened_unsigned[2][4];
  int resized[4];
  run([&](jit_module_state& state) {
    const jit_value x = state.host_pointer(a.data()).load(jit_i32.lanes(8)),
                    y = state.host_pointer(b.data()).load(jit_i32.lanes(8));
    // The first form treats the vectors as a whole, so its low result uses lanes 0 to 3. The
    // second works within each 128 bits, so its low result uses lanes 0, 1, 4 and 5.
    for (unsigned high = 0; high < 2; ++high) {
      state.host_pointer(interleaved[high]).store(brelvm_interleave2(x, y, high));
      state.host_pointer(interleaved[2 + high]).store(brelvm_interleave2_half(x, y, high));
    }
    const jit_value w = state.host_pointer(words.data()).load(jit_i16.lanes(8));
    // The lanes of w come first and those of -w after them. Signed words saturate to the unsigned
    // range here, so 300 gives 255 and -5 gives 0.
    state.host_pointer(packed_bytes).store(brelvm_pack2(w, -w, jit_u8.lanes(16)));
    state.host_pointer(packed_signed).store(brelvm_pack2(w, -w, jit_i8.lanes(16)));
    // The products exceed 16 bits from 2 * 20000 = 40000 on and must stop at 32767 or -32768. The
    // packed lanes are widened again so that they compare as plain integers.
    state.host_pointer(packed_wide).store(brelvm_pack2(x * 20000, -x * 20000, jit_i16.lanes(16)).to(jit_i32));
    const jit_value quarter = brelvm_extract_range(w, 0, 8);
    const auto [low, high] = brelvm_unpack2(quarter);
    state.host_pointer(widened[0]).store(low);
    state.host_pointer(widened[1]).store(high);
    // The same bits read as unsigned extend with zeros, so -5 becomes 65531.
    const auto [low_unsigned, high_unsigned] = brelvm_unpack2(quarter.as_uint());
    state.host_pointer(widened_unsigned[0]).store(low_unsigned);
    state.host_pointer(widened_unsigned[1]).store(high_unsigned);
    // Three lanes grow to four. The check at the end compares the first three, so the content of
    // the added lane is left open.
    state.host_pointer(resized).store(brelvm_resize_vector(brelvm_extract_range(x, 5, 3), 4) | 0);
  });
  const std::vector<std::vector<int>> expected_interleaved = {{0, 8, 1, 9, 2, 10, 3, 11},
                                                              {4, 12, 5, 13, 6, 14, 7, 15},
                                                              {0, 8, 1, 9, 4, 12, 5, 13},
                                                              {2, 10, 3, 11, 6, 14, 7, 15}};
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_EQ(std::vector(interleaved[i], interleaved[i] + 8), expected_interleaved[i]) << "interleave " << i;
  EXPECT_EQ(std::vector(packed_bytes, packed_bytes + 16),
            (std::vector<uint8_t>{255, 0, 255, 255, 0, 255, 0, 128, 0, 5, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector(packed_signed, packed_signed + 16),
            (std::vector<int8_t>{127, -5, 127, 127, -128, 127, 0, 127, -128, 5, -128, -128, -128, -128, 0, -128}));
  std::vector<int> expected_wide;
  // Follows the order of the pack, all lanes of x and then all of -x, with the same clamping done
  // in scalar code.
  for (int sign : {1, -1})
    for (int i : a) expected_wide.push_back(std::clamp(sign * i * 20000, -32768, 32767));
  EXPECT_EQ(std::vector(packed_wide, packed_wide + 16), expected_wide);
  EXPECT_EQ(std::vector(widened[0], widened[0] + 4), (std::vector{300, -5, 255, 256}));
  EXPECT_EQ(std::vector(widened[1], widened[1] + 4), (std::vector{-32768, 32767, 0, 128}));
  EXPECT_EQ(std::vector(widened_unsigned[0], widened_unsigned[0] + 4), (std::vector<uint32_t>{300, 65531, 255, 256}));
  EXPECT_EQ(std::vector(resized, resized + 3), (std::vector{5, 6, 7}));
}

}  // namespace
}  // namespace brelind
