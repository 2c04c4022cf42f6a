/*
 * Computes the conditions of #if and #elif one operator at a time. Integer tokens become values,
 * and the unary and binary functions combine these into new ones. Each result also carries the
 * name of an undefined macro it depends on, if there is one, which pp_parser::is_true reports for
 * ES shaders.
 */
#include <algorithm>

#include "compiler/glsl/preprocess/characters.h"
#include "compiler/glsl/preprocess/grammar.h"
#include "compiler/glsl/preprocess/parser.h"

namespace brelind {
namespace {

// Keeps the count in the range C++ defines: 65 shifts by 1, and -1 shifts by 63.
constexpr unsigned shift_count_mask = 63;

int64_t divide(pp_run& run, const pp_location& at, bool remainder, int64_t a, int64_t b) {
  if (b == 0) {
    run.error(at, "%s in preprocessor directive", remainder ? "zero modulus" : "division by 0");
    // The left operand stands in for the result, so 5 / 0 is reported and evaluation goes on with
    // 5.
    return a;
  }
  // The processor traps on the most negative value divided by -1.
  if (b == -1) return remainder ? 0 : -static_cast<uint64_t>(a);
  return remainder ? a % b : a / b;
}

int64_t evaluate(pp_run& run, const pp_location& at, int op, int64_t a, int64_t b) {
  // Unsigned arithmetic wraps where signed overflow would be undefined: INT64_MAX + 1 gives
  // INT64_MIN.
  const uint64_t wrapping = a;
  switch (op) {
    case PP_OR: return a || b;
    case PP_AND: return a && b;
    case '|': return a | b;
    case '^': return a ^ b;
    case '&': return a & b;
    case PP_EQUAL: return a == b;
    case PP_NOT_EQUAL: return a != b;
    case '<': return a < b;
    case '>': return a > b;
    case PP_LESS_OR_EQUAL: return a <= b;
    case PP_GREATER_OR_EQUAL: return a >= b;
    case PP_LEFT_SHIFT: return wrapping << (b & shift_count_mask);
    case PP_RIGHT_SHIFT: return a >> (b & shift_count_mask);
    case '+': return wrapping + b;
    case '-': return wrapping - b;
    case '*': return wrapping * b;
    default: return divide(run, at, op == '%', a, b);
  }
}

}  // namespace

pp_expression_value pp_integer_value(const pp_token& token) {
  return {static_cast<int64_t>(std::min<uint64_t>(integer_digits_value(token.text), INT64_MAX))};
}

pp_expression_value pp_apply_unary(int op, const pp_expression_value& operand) {
  const uint64_t value = operand.value;
  const uint64_t result = op == '!' ? !value : op == '~' ? ~value : op == '-' ? -value : value;
  return {static_cast<int64_t>(result), operand.undefined_macro};
}

pp_expression_value pp_apply_binary(pp_run& run, const pp_token& op, const pp_expression_value& left,
                                    const pp_expression_value& right) {
  // An operand that cannot affect the result is not blamed: 1 || FOO passes with FOO undefined,
  // while 0 || FOO carries its name along.
  const bool short_circuit = (op.type == PP_OR && left.value) || (op.type == PP_AND && !left.value);
  const bool blame_left = short_circuit || !left.undefined_macro.empty();
  return {evaluate(run, op.location, op.type, left.value, right.value), (blame_left ? left : right).undefined_macro};
}

}  // namespace brelind
