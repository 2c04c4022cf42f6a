// Turns M * v into v * transpose(M) for the fixed-function matrices that have a transposed twin, which gives dot
// products.
#include <algorithm>

#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"

namespace brelind {
namespace {

ir_variable* find_transpose(const ir_list& instructions, std::string_view matrix) {
  if (matrix != "gl_ModelViewProjectionMatrix" && matrix != "gl_TextureMatrix") return nullptr;
  const std::string name = std::string(matrix) + "Transpose";
  // The twin must be declared in this shader's top-level list; without it the product stays as it
  // is.
  for (ir_instruction& node : instructions)
    if (auto* variable = node.as<ir_variable>(); variable && variable->name == name) return variable;
  return nullptr;
}

}  // namespace

// Each component of v * transpose(M) is the dot product of v with one column of the transpose,
// that is, with one row of M.
bool ir_transpose_builtin_matrices(ir_list& instructions) {
  const auto flip = [&](ir_expression& product, ir_instruction&) -> ir_rvalue* {
    ir_rvalue *matrix = product.operands[0], *vector = product.operands[1];
    // Products with a scalar or a second matrix are left alone.
    if (product.operation != ir_op::mul || !glsl_type_is_matrix(matrix->type) ||
        !glsl_type_is_true_vector(vector->type))
      return nullptr;
    const auto* element = matrix->as<ir_dereference_array>();
    // The matrix may be an array element: gl_TextureMatrix[i] * v is looked up by the name of the
    // array and becomes v * gl_TextureMatrixTranspose[i].
    const ir_variable* variable = (element ? element->array : matrix)->whole_variable_referenced();
    ir_variable* transpose = variable ? find_transpose(instructions, variable->name) : nullptr;
    if (!transpose) return nullptr;
    // The twin takes over the accesses of the original, so its highest recorded index must be at
    // least as large. If the original records 3 and the twin 1, the twin gets 3.
    transpose->max_array_access = std::max(transpose->max_array_access, variable->max_array_access);
    if (element) return ir_build_mul(vector, ir_build_index(transpose, element->array_index));
    return ir_build_mul(vector, transpose);
  };
  return rewrite_expressions(instructions, rewrite_order::operands_last, flip);
}

}  // namespace brelind
