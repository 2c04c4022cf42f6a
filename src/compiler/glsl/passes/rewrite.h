// Runs a function over every expression of a shader, for the passes that replace them one at a time.
#pragma once

#include "compiler/glsl/ir/notation.h"
#include "util/function_ref.h"

namespace brelind {

// Returns the replacement, or null to keep the expression. `statement` is the one that the expression is part of.
using expression_rewriter = function_ref<ir_rvalue*(ir_expression& expression, ir_instruction& statement)>;

enum class rewrite_order : uint8_t { operands_first, operands_last };

// True when something was replaced. A scalar that replaces a vector is spread.
bool rewrite_expressions(ir_list& instructions, rewrite_order order, expression_rewriter rewrite);

// Whether the statement computes an invariant or precise value.
inline bool is_exact_statement(const ir_instruction& statement) {
  return statement.is<ir_assignment>() && ir_assignment_is_exact(statement.as<ir_assignment>());
}

inline bool has_matrix_operand(const ir_expression& expression) {
  for (const ir_rvalue* operand : expression.used_operands())
    if (glsl_type_is_matrix(operand->type)) return true;
  return false;
}

inline bool is_interpolation(ir_op op) {
  return op == ir_op::interpolate_at_centroid || op == ir_op::interpolate_at_offset ||
         op == ir_op::interpolate_at_sample;
}

// What is left when the swizzles around a value are taken off.
inline const ir_rvalue& without_swizzles(const ir_rvalue& value) {
  return value.is<ir_swizzle>() ? without_swizzles(*value.as<ir_swizzle>()->val) : value;
}

}  // namespace brelind
