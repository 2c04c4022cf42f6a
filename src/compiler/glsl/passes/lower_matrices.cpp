// Splits every operation on matrices into operations on their columns, since NIR has only vectors.
#include "compiler/glsl/ir/flatten.h"
#include "compiler/glsl/ir/visitor.h"
#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"

namespace brelind {
namespace {

using namespace ir_notation;

// An operand that is read many times.
class operand {
 public:
  // A dereference is reused as it stands. Any other node is evaluated once into a temporary in
  // front of the statement, however many columns are read from it later.
  operand(const emitter& before, ir_rvalue* node)
      : type(node->type), place_(node->is<ir_dereference>() ? node : before.let("mat_op_to_vec", node).node()) {}

  // Copies the node for each read, so that no node hangs in two places of the tree.
  value whole() const { return copy_of(place_); }
  // A scalar stands for every column.
  value column(unsigned i) const { return glsl_type_is_matrix(type) ? whole()[i] : whole(); }

  const glsl_type* const type;

 private:
  const ir_rvalue* place_;
};

// Column i of the result is the sum of the columns of x, weighted by the components of column i of
// y. For two mat2, result[0] = x[0] * y[0][0] + x[1] * y[0][1].
void lower_product(const emitter& before, value result, const operand& x, const operand& y) {
  for (unsigned i = 0; i < y.type->matrix_columns; ++i) {
    // A row vector times a matrix has one component per column of y, so result[i] is a scalar
    // here: vec3 * mat2x3 gives a vec2 from two dot products.
    if (!glsl_type_is_matrix(x.type)) {
      before.assign(result[i], dot(x.whole(), y.column(i)));
      continue;
    }
    value sum = x.column(0) * y.column(i)[0];
    for (unsigned j = 1; j < x.type->matrix_columns; ++j) sum = sum + x.column(j) * y.column(i)[j];
    // A vector y counts as one column, so the loop runs once and the sum is the whole result;
    // result[0] would be its first component.
    before.assign(glsl_type_is_matrix(y.type) ? result[i] : result, sum);
  }
}

value differ(const operand& x, const operand& y) {
  value any = any_nequal(x.column(0), y.column(0));
  for (unsigned i = 1; i < x.type->matrix_columns; ++i) any = logic_or(any, any_nequal(x.column(i), y.column(i)));
  return any;
}

void lower_operation(const emitter& before, value result, const ir_expression& expression) {
  const ir_op op = expression.operation;
  const operand x(before, expression.operands[0]);
  if (expression.num_operands == 1) {
    for (unsigned i = 0; i < x.type->matrix_columns; ++i) before.assign(result[i], apply(op, {x.column(i)}));
    return;
  }
  const operand y(before, expression.operands[1]);
  if (op == ir_op::any_nequal) return before.assign(result, differ(x, y));
  if (op == ir_op::all_equal) return before.assign(result, logic_not(differ(x, y)));
  // Products with a scalar go on to the loop below, where the scalar meets every column.
  if (op == ir_op::mul && !glsl_type_is_scalar(x.type) && !glsl_type_is_scalar(y.type))
    return lower_product(before, result, x, y);
  for (unsigned i = 0; i < expression.type->matrix_columns; ++i)
    before.assign(result[i], apply(op, {x.column(i), y.column(i)}));
}

bool is_matrix_operation(const ir_rvalue& node) {
  return node.is<ir_expression>() && has_matrix_operand(*node.as<ir_expression>());
}

struct ir_mat_op_to_vec_visitor final : ir_hierarchical_visitor {
  ir_visitor_status visit_enter(ir_assignment& assignment) override {
    if (is_matrix_operation(*assignment.rhs)) {
      // Flattening has left the operation as the whole right side of an assignment, so its columns
      // can go straight into that variable.
      lower_operation(emitter_before(assignment), assignment.lhs->whole_variable_referenced(),
                      *assignment.rhs->as<ir_expression>());
      list_remove(assignment);
      progress = true;
    }
    return visit_continue_with_parent;
  }
  bool progress = false;
};

}  // namespace

bool lower_mat_op_to_vec(ir_list& instructions) {
  // Each operation then writes a temporary of its own, so that no column overwrites an operand.
  flatten_expressions(instructions, is_matrix_operation);
  ir_mat_op_to_vec_visitor visitor;
  ir_hierarchical_visitor_run(visitor, instructions);
  return visitor.progress;
}

}  // namespace brelind
