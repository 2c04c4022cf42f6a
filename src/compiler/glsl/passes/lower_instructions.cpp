// Expands the operations that a driver may lack: bit searches and high products without GL_ARB_gpu_shader5, and the
// double-precision dot product and interpolation.
#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"

namespace brelind {
namespace {

using namespace ir_notation;

// The position of the highest bit of a non-zero uint, as long as converting it does not round up.
value float_exponent(value bits) {
  constexpr int mantissa_bits = 23, exponent_bias = 127;
  return (bitcast_f2i(u2f(bits)) >> mantissa_bits) - exponent_bias;
}

// Zero has the lowest exponent of all, and gives -1.
value expand_find_msb(const emitter& before, value operand) {
  const bool is_signed = operand.type()->is_signed_integer();
  const value x = is_signed ? before.let("as_int", operand) : operand;
  const value bits = before.let("temp", is_signed ? i2u(x ^ x >> 31) : x);
  // A float holds 24 bits, so the low 8 are dropped unless they are all there is.
  return max(float_exponent(csel(0xff < bits, bits & 0xffffff00u, bits)), -1);
}

value expand_find_lsb(const emitter& before, value operand) {
  const value x = before.let("temp", operand.type()->is_signed_integer() ? operand : u2i(operand));
  return max(float_exponent(before.let("lsb_only", i2u(x & -x))), -1);
}

// Long multiplication of 16-bit halves; no partial sum overflows.
value unsigned_high_product(const emitter& before, value x, value y) {
  const value middle = before.let("middle", (x >> 16) * (y & 0xffff) + ((x & 0xffff) * (y & 0xffff) >> 16));
  return (x >> 16) * (y >> 16) + (middle >> 16) + (((x & 0xffff) * (y >> 16) + (middle & 0xffff)) >> 16);
}

value expand_imul_high(const emitter& before, value a, value b) {
  if (a.type()->is_unsigned_integer())
    return unsigned_high_product(before, before.let("src1", a), before.let("src2", b));
  const value x = before.let("itmp1", a), y = before.let("itmp2", b);
  // Read as unsigned, a negative factor is 2^32 too large, which adds the other factor to the high word.
  const value high = unsigned_high_product(before, before.let("src1", i2u(x)), before.let("src2", i2u(y)));
  return u2i(high) - (x >> 31 & y) - (y >> 31 & x);
}

value expand_dot(const emitter& before, value a, value b) {
  const value x = before.let("x", a), y = before.let("y", b);
  unsigned i = x.size() - 1;
  value sum = x[i] * y[i];
  while (i-- > 0) sum = fma(x[i], y[i], sum);
  return sum;
}

value expand_lrp(const emitter& before, value x, value y, value weight) {
  const value a = before.let("a", weight);
  return fma(a.spread(x.size()), y, (1 - a) * x);
}

}  // namespace

bool lower_instructions(ir_list& instructions, bool force_abs_sqrt, bool has_gpu_shader5) {
  const auto lower = [&](ir_expression& expression, ir_instruction& statement) -> ir_rvalue* {
    const auto [a, b, c, d] = expression.operands;
    const bool is_double = expression.type->is_double(), expands = !has_gpu_shader5 && a->type->is_integer_32();
    switch (expression.operation) {
      case ir_op::sqrt:
      case ir_op::rsq: return force_abs_sqrt ? ir_build_expr1(expression.operation, ir_build_abs(a)) : nullptr;
      case ir_op::find_msb: return expands ? expand_find_msb(emitter_before(statement), a).node() : nullptr;
      case ir_op::find_lsb: return expands ? expand_find_lsb(emitter_before(statement), a).node() : nullptr;
      case ir_op::imul_high: return expands ? expand_imul_high(emitter_before(statement), a, b).node() : nullptr;
      case ir_op::dot: return is_double ? expand_dot(emitter_before(statement), a, b).node() : nullptr;
      case ir_op::lrp: return is_double ? expand_lrp(emitter_before(statement), a, b, c).node() : nullptr;
      default: return nullptr;
    }
  };
  return rewrite_expressions(instructions, rewrite_order::operands_first, lower);
}

}  // namespace brelind
