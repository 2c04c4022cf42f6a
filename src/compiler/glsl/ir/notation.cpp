/*
 * Turns formulas over `value` operands into IR: `apply` gives bare numbers a type and builds the
 * expression, and the emitter methods append the assignments that store a result.
 */
#include "compiler/glsl/ir/notation.h"

#include <algorithm>

namespace brelind::ir_notation {

value value::operator[](unsigned index) const {
  if (glsl_type_is_matrix_or_array(type())) return ir_build_element(node(), int(index));
  return ir_build_swizzle(node(), ir_selector(index), 1);
}

// At least one operand must be a variable or a node, and for `csel` one besides the condition: the
// type for the numbers and the memory context both come from it.
value apply(ir_op op, std::initializer_list<value> operands) {
  // The condition of a selection says nothing about the type of its choices.
  const value& model = *std::find_if_not(operands.begin() + (op == ir_op::csel), operands.end(),
                                         [](const value& operand) { return operand.is_number(); });
  // Beside a matrix a number becomes a scalar, because `mul` by a splatted matrix would be a
  // linear-algebra product; beside a vec3 it becomes a vec3.
  const glsl_type* number_type = glsl_type_is_matrix(model.type()) ? glsl_scalar_type_of(model.type()) : model.type();
  std::array<ir_rvalue*, 4> nodes{};
  std::ranges::transform(operands, nodes.begin(),
                         [&](const value& operand) { return operand.node_like(number_type, model.mem_ctx()); });
  switch (operands.size()) {
    case 1: return ir_build_expr1(op, nodes[0]);
    case 2: return ir_build_expr2(op, nodes[0], nodes[1]);
    case 3: return ir_build_expr3(op, nodes[0], nodes[1], nodes[2]);
    default: return ir_build_expr4(op, nodes[0], nodes[1], nodes[2], nodes[3]);
  }
}

void emitter::assign(value target, value source) const {
  emit(tree_new<ir_assignment>(mem_ctx, target.node(), source.node_like(target.type(), mem_ctx)));
}

// `source` can't be a bare number, since the temporary takes its type from it.
value emitter::let(const char* name, value source) const {
  const value result = temporary(source.type(), name);
  assign(result, source);
  return result;
}

}  // namespace brelind::ir_notation
