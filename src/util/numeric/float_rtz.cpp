#include "util/numeric/float_rtz.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "util/numeric/bits.h"

namespace brelind {
namespace {

using uint128 = unsigned __int128;

int width_of(uint128 value) {
  const auto high = uint64_t(value >> 64);
  return high ? 64 + std::bit_width(high) : std::bit_width(uint64_t(value));
}

// A finite value, exactly: significand * 2^exponent.
struct exact_value {
  bool negative;
  uint128 significand;
  int exponent;
};

template <typename Float>
struct ieee_format {
  using bits = std::conditional_t<sizeof(Float) == sizeof(uint64_t), uint64_t, uint32_t>;

  static constexpr int mantissa_bits = std::numeric_limits<Float>::digits - 1;
  // The weight of the lowest bit of a denormal.
  static constexpr int min_exponent = std::numeric_limits<Float>::min_exponent - 1 - mantissa_bits;
  static constexpr bits sign = bit<bits>(bits_in<bits> - 1);
  static constexpr bits infinity = std::bit_cast<bits>(std::numeric_limits<Float>::infinity());
  static constexpr bits signalling_nan = infinity | 1;
  // The result of an invalid operation.
  static constexpr bits invalid = sizeof(Float) == sizeof(double) ? signalling_nan : infinity | bit(22);

  static Float with_sign(bool negative, bits magnitude) {
    return std::bit_cast<Float>(negative ? magnitude | sign : magnitude);
  }

  static exact_value unpack(Float value) {
    const bits magnitude = std::bit_cast<bits>(value) & ~sign;
    const int scale = std::max(int(magnitude >> mantissa_bits) - 1, 0);
    return {std::signbit(value), magnitude - (bits(scale) << mantissa_bits), min_exponent + scale};
  }

  static Float truncate(const exact_value& value) {
    if (value.significand == 0) return with_sign(value.negative, 0);
    const int exponent = std::max(value.exponent + width_of(value.significand) - (mantissa_bits + 1), min_exponent);
    const int shift = std::min(exponent - value.exponent, 127);
    const uint128 significand = shift >= 0 ? value.significand >> shift : value.significand << -shift;
    // The leading one of a normal number is added into the exponent field.
    const uint128 magnitude = (uint128(exponent - min_exponent) << mantissa_bits) + significand;
    return with_sign(value.negative, bits(std::min<uint128>(magnitude, infinity - 1)));
  }
};

// Exact, except that bits far below any format's precision collapse into one sticky bit, which is enough to make a
// difference truncate downwards.
exact_value add(exact_value a, exact_value b) {
  if (a.significand == 0 && b.significand == 0) return {a.negative && b.negative, 0, 0};
  if (a.significand == 0) return b;
  if (b.significand == 0) return a;

  // One bit is left for the carry, and the top bit stays clear so that a shift by 127 gives zero.
  constexpr int working_width = 126;
  for (exact_value* operand : {&a, &b}) {
    const int shift = working_width - width_of(operand->significand);
    operand->significand <<= shift;
    operand->exponent -= shift;
  }
  if (a.exponent != b.exponent ? a.exponent < b.exponent : a.significand < b.significand) std::swap(a, b);

  const int distance = std::min(a.exponent - b.exponent, 127);
  uint128 aligned = b.significand >> distance;
  aligned |= aligned << distance != b.significand;
  a.significand = a.negative == b.negative ? a.significand + aligned : a.significand - aligned;
  a.negative &= a.significand != 0;
  return a;
}

template <typename Float>
Float fused_multiply_add(Float a, Float b, Float c) {
  using format = ieee_format<Float>;
  for (Float operand : {a, b, c})
    if (std::isnan(operand)) return operand;

  const exact_value x = format::unpack(a), y = format::unpack(b);
  const exact_value product{x.negative != y.negative, x.significand * y.significand, x.exponent + y.exponent};
  if (std::isinf(a) || std::isinf(b)) {
    const bool is_invalid = product.significand == 0 || (std::isinf(c) && std::signbit(c) != product.negative);
    return format::with_sign(product.negative, is_invalid ? format::invalid : format::infinity);
  }
  return std::isinf(c) ? c : format::truncate(add(product, format::unpack(c)));
}

}  // namespace

double double_add_rtz(double a, double b) { return fused_multiply_add(a, 1.0, b); }

double double_sub_rtz(double a, double b) { return double_add_rtz(a, std::isnan(b) ? b : -b); }

// Negative zero is the one addend that changes no product, not even a zero's sign.
double double_mul_rtz(double a, double b) { return fused_multiply_add(a, b, -0.0); }

double double_fma_rtz(double a, double b, double c) { return fused_multiply_add(a, b, c); }

float float_fma_rtz(float a, float b, float c) { return fused_multiply_add(a, b, c); }

float double_to_float_rtz(double value) {
  using single = ieee_format<float>;
  if (std::isfinite(value)) return single::truncate(ieee_format<double>::unpack(value));
  return single::with_sign(std::signbit(value), std::isnan(value) ? single::signalling_nan : single::infinity);
}

}  // namespace brelind
