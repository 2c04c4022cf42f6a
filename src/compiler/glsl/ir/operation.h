// The operations that an `ir_expression` can apply. They are listed in operations.inc.
// `ir_op::mul` is the linear-algebra product where an operand is a matrix; `ir_op::vector` gathers scalars.
#pragma once

#include <cstdint>

#include "compiler/types/glsl_type.h"

namespace brelind {

enum class ir_op : uint8_t {
#define IR_OP(name, ...) name,
#include "compiler/glsl/ir/operations.inc"
#undef IR_OP
};

inline constexpr unsigned ir_op_count = unsigned(ir_op::vector) + 1;

const char* ir_op_name(ir_op op);
// 4 for `ir_op::vector`, whose expressions have one operand for each component.
unsigned ir_expression_operand_count(ir_op op);
// From the types of the first two operands; `second` is null for a unary operation.
const glsl_type* ir_op_result_type(ir_op op, const glsl_type* first, const glsl_type* second);

}  // namespace brelind
