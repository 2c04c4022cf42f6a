/*
 * Answers queries about an operation from one table, which is generated from the same list as
 * `ir_op` and so can be indexed by its value. Result types are computed rather than stored: each
 * row names a small rule that derives the type from those of the first two operands.
 */
#include "compiler/glsl/ir/operation.h"

namespace brelind {
namespace {

using operand = const glsl_type*;
using result_rule = const glsl_type* (*)(operand a, operand b);

const glsl_type* first(operand a, operand) { return a; }
const glsl_type* second(operand, operand b) { return b; }
const glsl_type* scalar_of_first(operand a, operand) { return glsl_type_innermost_scalar_type(a); }
// A scalar operand is spread over the other one.
const glsl_type* widest(operand a, operand b) { return glsl_type_is_scalar(a) ? b : a; }

// A scalar scales the other operand, so float times mat4 gives mat4. Otherwise the shapes are
// multiplied out, and mat4 times vec4 gives vec4.
const glsl_type* product(operand a, operand b) {
  return glsl_type_is_scalar(a) || glsl_type_is_scalar(b) ? widest(a, b) : glsl_matrix_multiply_result_type(a, b);
}

// Between 32 and 16 bits.
const glsl_type* other_width(operand a, operand) {
  // A 32-bit integer type narrows and anything else widens to 32 bits: ivec2 gives i16vec2, and
  // i16vec2 gives ivec2.
  if (a->is_integer_32()) return glsl_type_to_16bit(glsl_vector_type(a->base_type, a->vector_elements));
  return glsl_vector_type(a->is_signed_integer() ? GLSL_TYPE_INT : GLSL_TYPE_UINT, a->vector_elements);
}

// Keeps the width and the size, so i16vec3 gives u16vec3. A width other than 8, 16 or 32 is taken
// as 64.
const glsl_type* unsigned_first(operand a, operand) {
  switch (a->bit_size()) {
    case 8: return glsl_vector_type(GLSL_TYPE_UINT8, a->vector_elements);
    case 16: return glsl_vector_type(GLSL_TYPE_UINT16, a->vector_elements);
    case 32: return glsl_uint_vector_type(a->vector_elements);
    default: return glsl_uint64_vector_type(a->vector_elements);
  }
}

template <glsl_base_type Base>
const glsl_type* of_base(operand a, operand) {
  return glsl_vector_type(Base, a->vector_elements);
}

template <glsl_base_type Base, unsigned Components = 1>
const glsl_type* fixed(operand, operand) {
  return glsl_vector_type(Base, Components);
}

// The size comes from `ir_op::vector`, which therefore has to stay the last entry of the list.
constexpr struct {
  const char* name;
  unsigned operand_count;
  // For a unary operation `b` is null, so its rule must be one that ignores `b`; `widest` would
  // return null for a scalar.
  result_rule result;
} operations[ir_op_count] = {
#define IR_OP(name, ...) {__VA_ARGS__},
#include "compiler/glsl/ir/operations.inc"
#undef IR_OP
};

}  // namespace

const char* ir_op_name(ir_op op) { return operations[unsigned(op)].name; }

unsigned ir_expression_operand_count(ir_op op) { return operations[unsigned(op)].operand_count; }

const glsl_type* ir_op_result_type(ir_op op, const glsl_type* first, const glsl_type* second) {
  return operations[unsigned(op)].result(first, second);
}

}  // namespace brelind
