// The few algebraic rules that are easier on trees than in NIR: the order of matrix products, gathering the constants
// of a sum or product, and recognising saturation.
#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"

namespace brelind {
namespace {

using namespace ir_notation;

// Callers take null to mean that the operand is not constant.
ir_constant* folded(ir_rvalue* operand) { return operand->fold_constant(tree_parent(operand)); }

ir_expression* as_operation(ir_rvalue* operand, ir_op op) {
  auto* expression = operand->as<ir_expression>();
  return expression && expression->operation == op ? expression : nullptr;
}

// (A * B) * v costs a matrix product more than A * (B * v).
ir_rvalue* reorder_matrix_chain(ir_expression& product) {
  // For two 4 by 4 matrices and a vector, this turns 64 + 16 multiplications into 16 + 16.
  ir_expression* left = as_operation(product.operands[0], ir_op::mul);
  if (!left || !glsl_type_is_true_vector(product.operands[1]->type)) return nullptr;
  if (!glsl_type_is_matrix(left->operands[0]->type) || !glsl_type_is_matrix(left->operands[1]->type)) return nullptr;
  return mul(left->operands[0], mul(left->operands[1], product.operands[1])).node();
}

// Finds another constant in a chain of `op`, and swaps `constant` with the operand beside that one.
bool reassociate_constant_operand(ir_rvalue*& constant, ir_op op, ir_rvalue* chain) {
  ir_expression* link = as_operation(chain, op);
  // Matrix products do not commute, so their operands must not be swapped.
  if (!link || has_matrix_operand(*link)) return false;
  ir_rvalue *&a = link->operands[0], *&b = link->operands[1];
  const bool a_is_constant = folded(a), b_is_constant = folded(b);
  if (a_is_constant && b_is_constant) return false;
  // In (x + 2) + 3, `constant` is the 3 and `a` is x. The swap gives (3 + 2) + x, where the link
  // holds constants only.
  if (a_is_constant || b_is_constant)
    std::swap(constant, a_is_constant ? b : a);
  else if (!reassociate_constant_operand(constant, op, a) && !reassociate_constant_operand(constant, op, b))
    return false;
  // The swap can change the width of the link: in (v * 2.0) * 3.0 with a vec3 v, it goes from vec3
  // to float. The recursion returns through the outer links, so they are updated after the inner
  // ones.
  link->type = ir_op_result_type(op, a->type, b->type);
  return true;
}

bool gather_constants(ir_expression& expression) {
  ir_rvalue *&a = expression.operands[0], *&b = expression.operands[1];
  const bool a_is_constant = folded(a), b_is_constant = folded(b);
  // Two constants need no gathering, and without one there is nothing to move down the chain.
  if (a_is_constant == b_is_constant) return false;
  return reassociate_constant_operand(a_is_constant ? a : b, expression.operation, a_is_constant ? b : a);
}

bool is_within_unit_range(const ir_constant& constant) {
  // Written as a negated test so that NaN, which fails both comparisons, counts as outside.
  for (unsigned i = 0; i < constant.type->components(); ++i)
    if (!(constant.value.f[i] >= 0.0f && constant.value.f[i] <= 1.0f)) return false;
  return true;
}

ir_rvalue* saturate_between(ir_rvalue* x, ir_constant* low, ir_constant* high) {
  // A bound outside 0 to 1 would be lost: saturating min(x, 2) cuts 1.5 down to 1.
  if (!is_within_unit_range(*low) || !is_within_unit_range(*high)) return nullptr;
  // Saturation supplies the bound that is 0 or 1, and the other stays as a min or max. With bounds
  // 0 and 0.5, 0.8 becomes 0.5 and -1 becomes 0. If neither bound fits, nothing is rewritten.
  if (low->is_zero()) return saturate(high->is_one() ? x : min(x, copy_of(high))).node();
  return high->is_one() ? saturate(max(x, copy_of(low))).node() : nullptr;
}

// Tries both operand orders at both levels. In min(max(x, 0), 1) the inner bound is the low one,
// and in max(min(x, 1), 0) it is the high one. The accepted bounds never cross, so both nestings
// give the same result.
ir_rvalue* recognise_saturate(ir_expression& outer) {
  const bool is_min = outer.operation == ir_op::min;
  for (unsigned i : {0, 1}) {
    ir_expression* inner = as_operation(outer.operands[i], is_min ? ir_op::max : ir_op::min);
    ir_constant* outer_bound = inner ? folded(outer.operands[1 - i]) : nullptr;
    for (unsigned j = 0; outer_bound && j < 2; ++j)
      if (auto* inner_bound = inner->operands[1 - j]->as<ir_constant>())
        if (ir_rvalue* result = saturate_between(inner->operands[j], is_min ? inner_bound : outer_bound,
                                                 is_min ? outer_bound : inner_bound))
          return result;
  }
  return nullptr;
}

ir_rvalue* simplify(ir_expression& expression, ir_instruction& statement) {
  // Regrouping floating-point operations can change their rounding, which an exact statement must
  // not suffer.
  if (is_exact_statement(statement)) return nullptr;
  const ir_op op = expression.operation;
  if (has_matrix_operand(expression)) return op == ir_op::mul ? reorder_matrix_chain(expression) : nullptr;
  if (is_interpolation(op)) return folded(expression.operands[0]) ? expression.operands[0] : nullptr;
  // The chain is changed in place, so returning the expression itself is what signals the change.
  if (op == ir_op::add || op == ir_op::mul) return gather_constants(expression) ? &expression : nullptr;
  // The bounds are read as floats, so other types must not get through.
  if ((op == ir_op::min || op == ir_op::max) && expression.type->is_float()) return recognise_saturate(expression);
  return nullptr;
}

}  // namespace

bool ir_simplify_algebraic(ir_list& instructions) {
  return rewrite_expressions(instructions, rewrite_order::operands_first, simplify);
}

}  // namespace brelind
