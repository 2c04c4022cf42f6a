// Expands the operations that pack a float vector into one word, and those that unpack it, into plain arithmetic.
#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using namespace ir_notation;

constexpr unsigned word_bits = 32;

// Equal fields, the first in the lowest bits.
value join_fields(const emitter& before, value vector) {
  // Two components get 16 bits each, four get 8.
  const unsigned width = word_bits / vector.size();
  // The mask cuts off the sign bits of a negative field, which would otherwise spill into its
  // neighbours: -1 becomes 0xff in a field of 8 bits.
  const value fields = before.let("fields", vector & bit_mask(width));
  value word = fields[0];
  for (unsigned i = 1; i < fields.size(); ++i) word = word | fields[i] << i * width;
  return word;
}

// The fields of an int are sign-extended.
value split_fields(value word, unsigned count) {
  const unsigned width = word_bits / count;
  ir_constant* to_top = ir_constant_zero(word.mem_ctx(), glsl_vector_type(word.type()->base_type, count));
  // Lifts each field to the top of its own copy of the word. Four fields are shifted left by 24,
  // 16, 8 and 0, then all of them right by 24. That last shift copies the sign for an int and
  // brings in zeros for a uint, so a field of 0x80 yields -128 or 128.
  for (unsigned i = 0; i < count; ++i) to_top->value.u[i] = word_bits - (i + 1) * width;
  return (word.spread(count) << to_top) >> (word_bits - width);
}

value pack_snorm(const emitter& before, value x) {
  // With four fields the scale is 127, so -1 becomes -127 and is stored as 0x81.
  return join_fields(before, i2u(f2i(round_even(clamp(x, -1, 1) * bit_mask(word_bits / x.size() - 1)))));
}
value pack_unorm(const emitter& before, value x) {
  return join_fields(before, f2u(round_even(saturate(x) * bit_mask(word_bits / x.size()))));
}
value unpack_snorm(value word, unsigned count) {
  // The lowest field has no counterpart above zero: -128 / 127 lies just below -1, and the clamp
  // brings it back. The cast to int is what makes split_fields extend the sign.
  return clamp(i2f(split_fields(u2i(word), count)) / bit_mask(word_bits / count - 1), -1, 1);
}
value unpack_unorm(value word, unsigned count) { return u2f(split_fields(word, count)) / bit_mask(word_bits / count); }

constexpr uint32_t float_sign = 0x80000000, float_infinity = 0x7f800000, float_nan = 0x7fffffff;
constexpr uint32_t half_sign = 0x8000, half_infinity = 0x7c00, half_nan = 0x7fff, smallest_normal_half = 0x400;
constexpr unsigned dropped_bits = 13;                   // of the mantissa
constexpr uint32_t bias_difference = (127 - 15) << 23;  // in the place of a float's exponent
constexpr uint32_t first_normal = 0x38800000;           // 2^-14
constexpr uint32_t first_overflow = 0x47800000;         // 2^16
constexpr double denormal_scale = 1 << 24;

value pack_half(const emitter& before, value vector) {
  const value x = before.let("x", vector);
  // Without the sign bit, the bits of floats sort as unsigned integers in the order of their
  // values, with infinity above the finite numbers and NaNs above infinity. The comparisons below
  // rest on this.
  const value magnitude = before.let("magnitude", bitcast_f2u(x) & ~float_sign);
  // Rounds to the nearest even; a carry out of the mantissa rightly raises the exponent.
  const value rounding = bit_mask(dropped_bits - 1) + (magnitude >> dropped_bits & 1);
  // For 1.0, 0x3f800000 - 0x38000000 = 0x07800000, and the shift gives 0x3c00. For magnitudes
  // below first_normal this value is meaningless, and the selection below discards it.
  const value normal = (magnitude - bias_difference + rounding) >> dropped_bits;
  // Halves below 2^-14 are multiples of 2^-24, so the scaled and rounded value is already the bit
  // pattern. If it rounds up to 1024, that is 0x400, the smallest normal half.
  const value finite = csel(magnitude < first_normal, f2u(round_even(abs(x) * denormal_scale)), normal);
  // Values from 65520 up to 2^16 need no case of their own, as the rounding carry already takes
  // them to 0x7c00.
  const value number = csel(magnitude < first_overflow, finite, half_infinity);
  return join_fields(before, csel(float_infinity < magnitude, half_nan, number) | (bitcast_f2u(x) >> 16 & half_sign));
}

value unpack_half(const emitter& before, value word) {
  const value halves = before.let("halves", split_fields(word, 2));
  const value magnitude = before.let("magnitude", halves & (half_sign - 1));
  // A denormal half becomes a normal float by converting its bits as an integer and dividing by
  // 2^24; zero stays zero. Otherwise the exponent is rebased: 0x3c00 << 13 is 0x07800000, and
  // adding 0x38000000 gives 0x3f800000, which is 1.0.
  const value finite = csel(magnitude < smallest_normal_half, bitcast_f2u(u2f(magnitude) / denormal_scale),
                            (magnitude << dropped_bits) + bias_difference);
  // Infinity needs its own case, because rebasing 0x7c00 would give 0x47800000, the finite number
  // 65536.
  const value number = csel(magnitude < half_infinity, finite, float_infinity);
  return bitcast_u2f(csel(half_infinity < magnitude, float_nan, number) | (halves & half_sign) << 16);
}

}  // namespace

bool lower_packing_builtins(ir_list& instructions, bool has_half_float_packing) {
  const auto lower = [&](ir_expression& expression, ir_instruction& statement) -> ir_rvalue* {
    const value x = expression.operands[0];
    switch (expression.operation) {
      case ir_op::pack_snorm_2x16:
      case ir_op::pack_snorm_4x8: return pack_snorm(emitter_before(statement), x).node();
      case ir_op::pack_unorm_2x16:
      case ir_op::pack_unorm_4x8: return pack_unorm(emitter_before(statement), x).node();
      case ir_op::unpack_snorm_2x16:
      case ir_op::unpack_snorm_4x8: return unpack_snorm(x, expression.type->vector_elements).node();
      case ir_op::unpack_unorm_2x16:
      case ir_op::unpack_unorm_4x8: return unpack_unorm(x, expression.type->vector_elements).node();
      case ir_op::pack_half_2x16:
        return has_half_float_packing ? nullptr : pack_half(emitter_before(statement), x).node();
      case ir_op::unpack_half_2x16:
        return has_half_float_packing ? nullptr : unpack_half(emitter_before(statement), x).node();
      default: return nullptr;
    }
  };
  // A null result leaves the expression alone. With operands first, a pack nested in another
  // operation is expanded before the operation around it.
  return rewrite_expressions(instructions, rewrite_order::operands_first, lower);
}

}  // namespace brelind
