// The arithmetic of constant expressions. Nothing here may trap or be undefined in C++, whatever the shader asks for.
#include <algorithm>
#include <bit>
#include <cmath>
#include <concepts>
#include <limits>

#include "compiler/glsl/ir/rvalue.h"
#include "util/numeric/bits.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// Maps the C++ type of a computation to the tag that `with_type` compares with `base_`. Whatever
// is not one of the six numeric types gives GLSL_TYPE_BOOL, so a further numeric type needs its
// own branch here, or its code would run for bool operands.
template <typename T>
constexpr glsl_base_type base_type_of = std::same_as<T, uint32_t>   ? GLSL_TYPE_UINT
                                        : std::same_as<T, int32_t>  ? GLSL_TYPE_INT
                                        : std::same_as<T, uint64_t> ? GLSL_TYPE_UINT64
                                        : std::same_as<T, int64_t>  ? GLSL_TYPE_INT64
                                        : std::same_as<T, float>    ? GLSL_TYPE_FLOAT
                                        : std::same_as<T, double>   ? GLSL_TYPE_DOUBLE
                                                                    : GLSL_TYPE_BOOL;

// 16-bit values are computed in 32 bits and narrowed at the end.
glsl_base_type widened(glsl_base_type base) {
  switch (base) {
    case GLSL_TYPE_FLOAT16: return GLSL_TYPE_FLOAT;
    case GLSL_TYPE_INT16: return GLSL_TYPE_INT;
    case GLSL_TYPE_UINT16: return GLSL_TYPE_UINT;
    default: return base;
  }
}

// The value in a type whose overflow wraps.
template <typename T>
auto wrapping(T value) {
  if constexpr (std::integral<T>)
    return std::make_unsigned_t<T>(value);
  else
    return value;
}

// Negates in the unsigned type, because negating the lowest signed value directly is undefined.
// That value comes back unchanged: -2147483648 stays -2147483648 in 32 bits.
template <typename T>
T negate(T a) {
  return T(-wrapping(a));
}

// Integer division traps on two inputs, and both are answered before the `/`. A zero divisor gives
// 0. A divisor of -1 becomes a negation, since the lowest value divided by -1 does not fit its
// type. Floats go straight to the division.
template <typename T>
T divide(T a, T b) {
  if constexpr (std::integral<T>) {
    if (b == 0) return 0;
    if (std::signed_integral<T> && b == T(-1)) return negate(a);
  }
  return a / b;
}

// The integer result takes the sign of `a`, the float result that of `b`: -7 and 3 give -7 - 3 *
// -2 = -1 as integers, but -7 - 3 * -3 = 2 as floats. Going through `divide` keeps the lowest
// value modulo -1 from trapping; the wrapped product then cancels to 0.
template <typename T>
T modulo(T a, T b) {
  if constexpr (std::integral<T>)
    return b == 0 ? 0 : T(wrapping(a) - wrapping(b) * wrapping(divide(a, b)));
  else
    return a - b * std::floor(a / b);
}

// A NaN gives `low`.
float clamp_to_unit(float x, float low) { return x > low ? std::min(x, 1.0f) : low; }

// Expects the exact sum or difference, which 128 bits can hold even for 64-bit operands, and
// clamps it to the range of T. For uint32_t, 3 - 5 arrives as -2 and gives 0.
template <std::integral T>
T saturating(__int128 exact) {
  return T(std::clamp<__int128>(exact, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The exponent arrives as a float because `map` converts all operands to one type.
template <std::floating_point T>
T scale_by_power_of_two(T x, T exponent) {
  constexpr T beyond_any_range = 1 << 16;
  // Converting a float beyond the range of int is undefined, so the exponent is clamped first. The
  // limit of 65536 lies far outside the exponents of a double, so clamping cannot change the
  // outcome.
  const T result = std::ldexp(x, int(std::clamp(exponent, -beyond_any_range, beyond_any_range)));
  // `isnormal` rejects subnormals, infinities and NaN alike, so an overflowing result also becomes
  // a zero with the sign of `x`.
  return std::isnormal(result) ? result : std::copysign(T(0), x);
}

// Compares with 32 - offset rather than adding the two, because a sum can wrap: offset 1 with
// 0xFFFFFFFF bits would add up to 0 and pass. Negative arguments turn into huge unsigned ones and
// fail.
bool is_valid_bitfield(uint32_t offset, uint32_t bits) { return offset <= 32 && bits <= 32 - offset; }

// Shifts the field up to the top of the word, then down again in T, so that a signed T extends the
// sign. With value 0xF0, offset 4 and 4 bits, the word becomes 0xF0000000, then -1 for int or 15
// for uint. Zero bits are excluded first, since they would ask for a shift by 32.
template <typename T>
T extract_bitfield(T value, T offset, T bits) {
  return bits != 0 && is_valid_bitfield(offset, bits) ? T(uint32_t(value) << (32 - bits - offset)) >> (32 - bits) : 0;
}

uint32_t insert_bitfield(uint32_t base, uint32_t insert, uint32_t offset, uint32_t bits) {
  // Returning early for an empty field also means that the shift below has an offset of at most
  // 31, as a valid field then needs at least one bit.
  if (bits == 0) return base;
  if (!is_valid_bitfield(offset, bits)) return 0;
  const uint32_t mask = bit_range(offset, bits);
  return (base & ~mask) | (insert << offset & mask);
}

// Computes one operation on folded operands into `result`. Every step answers whether it applied.
class evaluator {
 public:
  // The type of the first operand decides how the operation is computed; only `multiply` changes
  // that later. There must be at least one operand, and `result` has to start as zero, because the
  // derivatives and `pack_fields` rely on it.
  evaluator(std::span<const ir_constant* const> operands, ir_constant& result)
      : operands_(operands), result_(result), base_(widened(operands[0]->type->base_type)) {}

  // The groups are tried in turn until one applies. A group that knows the operation but not the
  // operand type also answers false, and when all of them do, the expression is left unfolded.
  bool evaluate(ir_op op) {
    return convert(op) || arithmetic(op) || float_function(op) || bit_operation(op) || compare(op) || pack(op) ||
           rearrange(op);
  }

 private:
  // A scalar operand stands for all components.
  unsigned index_in(unsigned operand, unsigned component) const {
    return glsl_type_is_scalar(operands_[operand]->type) ? 0 : component;
  }

  // Integers and bools are read as 64-bit values and then cut to T, which keeps the bits of a
  // uint64_t. The operand's own type may differ from T, as for the integer exponent of ldexp.
  template <typename T>
  T get(unsigned operand, unsigned component) const {
    const ir_constant* constant = operands_[operand];
    const unsigned index = index_in(operand, component);
    if constexpr (std::same_as<T, float>)
      return ir_constant_float_at(constant, index);
    else if constexpr (std::same_as<T, double>)
      return ir_constant_double_at(constant, index);
    else
      return T(ir_constant_int64_at(constant, index));
  }

  // The type of `value` need not be that of the result: the sign of a float arrives here as an
  // int. Going through a one-component constant leaves that difference to the copy.
  template <typename T>
  void put(unsigned component, T value) {
    const ir_constant scalar(value);
    ir_constant_copy_component(&result_, component, &scalar, 0);
  }

  // Runs `body<T>()` for the one of `Types` in which the operation is computed.
  template <typename... Types, typename Body>
  bool with_type(Body body) {
    // At most one type matches `base_`, and the fold stops there. The answer is false when none
    // does, which is what lets callers chain maps with `||`.
    return ((base_ == base_type_of<Types> && (body.template operator()<Types>(), true)) || ...);
  }

  // Applies `f` to each component, with every operand converted to the type of the computation.
  template <typename... Types, typename F>
  bool map(F f) {
    return with_type<Types...>([&]<typename T>() {
      for (unsigned i = 0; i < result_.type->components(); ++i) {
        // The number of parameters that `f` takes decides how many operands are read, so `f` must
        // not take more than the operation has.
        if constexpr (std::invocable<F, T>)
          put(i, f(get<T>(0, i)));
        else if constexpr (std::invocable<F, T, T>)
          put(i, f(get<T>(0, i), get<T>(1, i)));
        else if constexpr (std::invocable<F, T, T, T>)
          put(i, f(get<T>(0, i), get<T>(1, i), get<T>(2, i)));
        else
          put(i, f(get<T>(0, i), get<T>(1, i), get<T>(2, i), get<T>(3, i)));
      }
    });
  }
  bool map_float(auto f) { return map<float, double>(f); }
  bool map_int32(auto f) { return map<uint32_t, int32_t>(f); }
  bool map_integer(auto f) { return map<uint32_t, int32_t, uint64_t, int64_t>(f); }
  bool map_number(auto f) { return map_integer(f) || map_float(f); }

  bool convert(ir_op op) {
    // Both range tests depend on the order of the enumerators in `ir_op`; a new conversion has to
    // be placed inside the matching range.
    const bool is_bitcast = op >= ir_op::bitcast_i2f && op <= ir_op::bitcast_d2i64;
    if (is_bitcast) return copy_bits();
    if (op < ir_op::f2i || op > ir_op::i642u64) return false;
    ir_constant_copy_offset(&result_, operands_[0], 0);
    return true;
  }

  bool copy_bits() {
    // Copies the whole storage without looking at types, which is the meaning of a bitcast and
    // also joins or splits 64-bit values in `pack`.
    result_.value = operands_[0]->value;
    return true;
  }

  // A vector is a row on the left and a column on the right; so a dot product is a matrix product too.
  bool matrix_product() {
    const glsl_type *left = operands_[0]->type, *right = operands_[1]->type;
    const unsigned rows = glsl_type_is_matrix(left) ? left->vector_elements : 1, inner = right->vector_elements;
    return with_type<float, double>([&]<typename T>() {
      for (unsigned i = 0; i < result_.type->components(); ++i) {
        T sum = 0;
        // Matrices are stored by columns, so component `i` is row i % rows of column i / rows. For
        // a left matrix of 2 columns and 3 rows times a vec2, component 1 sums left[1] * right[0]
        // and left[4] * right[1].
        for (unsigned k = 0; k < inner; ++k) sum += get<T>(0, i % rows + rows * k) * get<T>(1, k + inner * (i / rows));
        put(i, sum);
      }
    });
  }

  bool multiply() {
    const glsl_type *left = operands_[0]->type, *right = operands_[1]->type;
    const bool has_scalar = glsl_type_is_scalar(left) || glsl_type_is_scalar(right);
    // Only a matrix with a non-scalar partner takes the algebraic product. Two vectors, or
    // anything with a scalar, multiply by component.
    if (!has_scalar && (glsl_type_is_matrix(left) || glsl_type_is_matrix(right))) return matrix_product();
    base_ = widened(result_.type->base_type);  // the extended multiplications ask for a 64-bit result
    return map_number([]<typename T>(T a, T b) { return T(wrapping(a) * wrapping(b)); });
  }

  bool arithmetic(ir_op op) {
    switch (op) {
      case ir_op::neg: return map_number([](auto a) { return negate(a); });
      case ir_op::abs:
        // Floats need `fabs`, because -0.0 < 0 is false and the integer form would keep the minus
        // sign.
        return map_float([](auto a) { return std::fabs(a); }) ||
               map_integer([](auto a) { return a < 0 ? negate(a) : a; });
      case ir_op::sign: return map_number([](auto a) { return (a > 0) - (a < 0); });
      case ir_op::add: return map_number([]<typename T>(T a, T b) { return T(wrapping(a) + wrapping(b)); });
      case ir_op::sub: return map_number([]<typename T>(T a, T b) { return T(wrapping(a) - wrapping(b)); });
      case ir_op::mul: return multiply();
      case ir_op::dot: return matrix_product();
      case ir_op::div: return map_number([](auto a, auto b) { return divide(a, b); });
      case ir_op::mod: return map_number([](auto a, auto b) { return modulo(a, b); });
      case ir_op::min: return map_number([](auto a, auto b) { return a < b ? a : b; });
      case ir_op::max: return map_number([](auto a, auto b) { return a > b ? a : b; });
      case ir_op::add_sat: return map_integer([]<typename T>(T a, T b) { return saturating<T>(__int128(a) + b); });
      case ir_op::sub_sat: return map_integer([]<typename T>(T a, T b) { return saturating<T>(__int128(a) - b); });
      case ir_op::abs_sub:
        // Subtracts in the unsigned type, as the distance may not fit the signed one: from
        // -2147483648 to 2147483647 it is 4294967295.
        return map_integer([](auto a, auto b) { return wrapping(std::max(a, b)) - wrapping(std::min(a, b)); });
      // Halving before adding avoids overflow. The last term restores the one lost when both are
      // odd: 3 and 5 give 1 + 2 + 1 = 4. The rounded form adds it when either is odd, so 3 and 4
      // give 4 there but 3 here.
      case ir_op::average: return map_integer([](auto a, auto b) { return (a >> 1) + (b >> 1) + (a & b & 1); });
      case ir_op::average_rounded:
        return map_integer([](auto a, auto b) { return (a >> 1) + (b >> 1) + ((a | b) & 1); });
      case ir_op::mul_32x16:
        // Only the low 16 bits of `b` count. The pair of shifts extends their sign for int and
        // clears the upper half for uint.
        return map_int32([]<typename T>(T a, T b) { return wrapping(a) * wrapping(T(b << 16) >> 16); });
      default: return false;
    }
  }

  bool float_function(ir_op op) {
    switch (op) {
      case ir_op::rcp: return map_float([](auto x) { return 1 / x; });
      case ir_op::rsq: return map_float([](auto x) { return 1 / std::sqrt(x); });
      case ir_op::sqrt: return map_float([](auto x) { return std::sqrt(x); });
      // From here to pow, only a float computation is offered, so double operands stay unfolded.
      case ir_op::exp: return map<float>([](float x) { return std::exp(x); });
      case ir_op::log: return map<float>([](float x) { return std::log(x); });
      case ir_op::exp2: return map<float>([](float x) { return std::exp2(x); });
      case ir_op::log2: return map<float>([](float x) { return std::log2(x); });
      case ir_op::sin: return map<float>([](float x) { return std::sin(x); });
      case ir_op::cos: return map<float>([](float x) { return std::cos(x); });
      case ir_op::atan: return map<float>([](float x) { return std::atan(x); });
      case ir_op::atan2: return map<float>([](float y, float x) { return std::atan2(y, x); });
      case ir_op::pow: return map<float>([](float x, float y) { return std::pow(x, y); });
      case ir_op::saturate: return map<float>([](float x) { return clamp_to_unit(x, 0); });
      case ir_op::trunc: return map_float([](auto x) { return std::trunc(x); });
      case ir_op::ceil: return map_float([](auto x) { return std::ceil(x); });
      case ir_op::floor: return map_float([](auto x) { return std::floor(x); });
      case ir_op::fract: return map_float([](auto x) { return x - std::floor(x); });
      // Ties go to the even neighbour whatever the current rounding mode is: 2.5 gives 2 and 3.5
      // gives 4.
      case ir_op::round_even: return map_float([](auto x) { return __builtin_elementwise_roundeven(x); });
      case ir_op::ldexp: return map_float([](auto x, auto exponent) { return scale_by_power_of_two(x, exponent); });
      case ir_op::fma: return map_float([](auto a, auto b, auto c) { return a * b + c; });
      case ir_op::lrp: return map_float([](auto a, auto b, auto t) { return a * (1 - t) + b * t; });
      // A constant does not vary between fragments, so its derivatives are zero and answering true
      // is enough.
      default: return op >= ir_op::dfdx && op <= ir_op::dfdy_fine;  // the result starts as zero
    }
  }

  bool bit_operation(ir_op op) {
    switch (op) {
      case ir_op::logic_not: return map<bool>([](bool a) { return !a; });
      case ir_op::logic_and: return map<bool>([](bool a, bool b) { return a && b; });
      case ir_op::logic_xor: return map<bool>([](bool a, bool b) { return a != b; });
      case ir_op::logic_or: return map<bool>([](bool a, bool b) { return a || b; });
      case ir_op::bit_not: return map_integer([](auto a) { return ~a; });
      case ir_op::bit_and: return map_integer([](auto a, auto b) { return a & b; });
      case ir_op::bit_xor: return map_integer([](auto a, auto b) { return a ^ b; });
      case ir_op::bit_or: return map_integer([](auto a, auto b) { return a | b; });
      case ir_op::lshift:
        // A C++ shift by the full width or more is undefined, so the count is taken modulo the
        // width, as unsigned. In 32 bits a count of 33 shifts by 1, and -1 by 31.
        return map_integer([]<typename T>(T a, T count) { return a << wrapping(count) % bits_in<T>; });
      case ir_op::rshift:
        return map_integer([]<typename T>(T a, T count) { return a >> wrapping(count) % bits_in<T>; });
      case ir_op::bitfield_reverse: return map_int32([](uint32_t a) { return reverse_bits(a); });
      case ir_op::bit_count: return map_int32([](uint32_t a) { return std::popcount(a); });
      // For a negative number this finds the highest zero bit, by inverting it first. 8 has width
      // 4 and gives 3; both 0 and -1 have width 0 and give -1.
      case ir_op::find_msb: return map_int32([](auto a) { return int(std::bit_width(uint32_t(a < 0 ? ~a : a))) - 1; });
      // `countr_zero` gives 32 for zero, hence the separate answer of -1.
      case ir_op::find_lsb: return map_int32([](uint32_t a) { return a ? std::countr_zero(a) : -1; });
      case ir_op::clz: return map_int32([](uint32_t a) { return std::countl_zero(a); });
      case ir_op::bitfield_extract:
        return map_int32([](auto a, auto offset, auto bits) { return extract_bitfield(a, offset, bits); });
      case ir_op::bitfield_insert: return map_int32(insert_bitfield);
      default: return false;
    }
  }

  bool compare(ir_op op) {
    // Serves both operations: for nequal the comparison is inverted, so a NaN is unequal to
    // itself.
    const auto equals = [&](auto a, auto b) { return (a == b) == (op == ir_op::equal); };
    switch (op) {
      case ir_op::less: return map_number([](auto a, auto b) { return a < b; });
      case ir_op::gequal: return map_number([](auto a, auto b) { return a >= b; });
      case ir_op::equal:
      case ir_op::nequal: return map_number(equals) || map<bool>(equals);
      case ir_op::all_equal:
      case ir_op::any_nequal:
        // Compares the operands as wholes and gives a single bool, which is why arrays may reach
        // this operation.
        put(0, ir_constant_has_value(operands_[0], operands_[1]) == (op == ir_op::all_equal));
        return true;
      default: return false;
    }
  }

  // The components of a float vector as equal fields of one word, the first in the lowest bits.
  bool pack_fields(auto encode) {
    const unsigned count = operands_[0]->type->vector_elements, width = 32 / count;
    for (unsigned i = 0; i < count; ++i)
      result_.value.u[0] |= (encode(get<float>(0, i), width) & bit_mask(width)) << i * width;
    return true;
  }

  bool unpack_fields(auto decode) {
    const unsigned count = result_.type->vector_elements, width = 32 / count;
    for (unsigned i = 0; i < count; ++i) put(i, decode(extract_bits(get<uint32_t>(0, 0), i * width, width), width));
    return true;
  }

  bool pack(ir_op op) {
    // `x` must already be clamped, since converting an infinity or NaN to int is undefined. For an
    // 8-bit unorm, 0.5 becomes 127.5 and rounds to 128.
    const auto quantise = [](float x, uint32_t largest) { return int(__builtin_elementwise_roundeven(x * largest)); };
    switch (op) {
      case ir_op::pack_snorm_2x16:
      case ir_op::pack_snorm_4x8:
        return pack_fields(
            [&](float x, unsigned width) { return quantise(clamp_to_unit(x, -1), bit_mask(width - 1)); });
      case ir_op::pack_unorm_2x16:
      case ir_op::pack_unorm_4x8:
        return pack_fields([&](float x, unsigned width) { return quantise(clamp_to_unit(x, 0), bit_mask(width)); });
      case ir_op::pack_half_2x16: return pack_fields([](float x, unsigned) { return float_to_half(x); });
      case ir_op::unpack_snorm_2x16:
      case ir_op::unpack_snorm_4x8:
        return unpack_fields([](uint32_t field, unsigned width) {
          // The lowest field value lies just below the range: 0x80 is -128 / 127, about -1.008,
          // and the clamp makes it -1.
          return clamp_to_unit(float(sign_extend(field, width)) / bit_mask(width - 1), -1);
        });
      case ir_op::unpack_unorm_2x16:
      case ir_op::unpack_unorm_4x8:
        return unpack_fields([](uint32_t field, unsigned width) { return float(field) / bit_mask(width); });
      case ir_op::unpack_half_2x16: return unpack_fields([](uint32_t field, unsigned) { return half_to_float(field); });
      case ir_op::pack_double_2x32:
      case ir_op::unpack_double_2x32:
      case ir_op::pack_sampler_2x32:
      case ir_op::unpack_sampler_2x32:
      case ir_op::pack_image_2x32:
      case ir_op::unpack_image_2x32:
      case ir_op::pack_int_2x32:
      case ir_op::unpack_int_2x32:
      case ir_op::pack_uint_2x32:
      case ir_op::unpack_uint_2x32: return copy_bits();
      default: return false;
    }
  }

  // Each component of the result is component `second` of operand `first`, as `choose` says.
  bool gather(auto choose) {
    for (unsigned i = 0; i < result_.type->components(); ++i) {
      const std::pair<unsigned, unsigned> source = choose(i);
      // `index_in` lets a scalar source serve every component, which csel and vector_insert depend
      // on.
      ir_constant_copy_component(&result_, i, operands_[source.first], index_in(source.first, source.second));
    }
    return true;
  }

  bool rearrange(ir_op op) {
    const int last = operands_[0]->type->vector_elements - 1;
    switch (op) {
      case ir_op::csel: return gather([&](unsigned i) { return std::pair(get<bool>(0, i) ? 1 : 2, i); });
      case ir_op::vector: return gather([](unsigned i) { return std::pair(i, 0); });
      case ir_op::vector_extract:
        // An index outside the vector is clamped, so 7 on a vec3 reads component 2 and -1 reads
        // component 0.
        return gather([&](unsigned) { return std::pair(0, std::clamp(get<int32_t>(1, 0), 0, last)); });
      case ir_op::vector_insert:
        // Compared as unsigned, an index outside the vector matches no component and leaves the
        // vector as it was.
        return gather([&](unsigned i) { return std::pair(i == get<uint32_t>(2, 0) ? 1 : 0, i); });
      default: return false;
    }
  }

  std::span<const ir_constant* const> operands_;
  ir_constant& result_;
  glsl_base_type base_;
};

}  // namespace

// Folds the operands first and gives null as soon as one is not constant. The result is built on
// the stack and cloned into `mem_ctx` only on success, so a failed attempt allocates no result.
ir_constant* ir_expression::fold_constant(void* mem_ctx, ir_variable_table* variables) {
  if (type->is_error()) return nullptr;
  std::array<const ir_constant*, 4> folded{};
  for (unsigned i = 0; i < num_operands; ++i)
    if (!(folded[i] = operands[i]->fold_constant(mem_ctx, variables))) return nullptr;
  // The evaluator works on components, which an array does not have; only the two whole-value
  // comparisons accept one.
  if (folded[0]->type->is_array() && operation != ir_op::all_equal && operation != ir_op::any_nequal) return nullptr;

  ir_constant result(type, ir_constant_data{});
  return evaluator({folded.data(), num_operands}, result).evaluate(operation) ? result.clone(mem_ctx) : nullptr;
}

}  // namespace brelind
