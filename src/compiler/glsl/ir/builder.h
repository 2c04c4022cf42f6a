// Terse construction of GLSL IR, for built-in functions and lowering passes:
//   ir_build_emit(body, ir_build_assign(t, ir_build_mul(x, ir_build_sub(y, x))));
// A result is allocated in the memory context of its first operand. Operands are linked in, not copied.
#pragma once

#include "compiler/glsl/ir/statement.h"

namespace brelind {

// A new dereference, in the variable's context.
ir_dereference_variable* ir_build_deref(ir_variable* variable);

// An argument of a builder: a node, or a variable, which stands for a new dereference of it.
template <typename Node>
struct ir_builder_argument {
  ir_builder_argument(Node* node) : node(node) {}
  ir_builder_argument(ir_variable* variable) : node(ir_build_deref(variable)) {}

  Node* node;
};
using ir_operand = ir_builder_argument<ir_rvalue>;
using ir_target = ir_builder_argument<ir_dereference>;

// Where statements are appended, and where new variables live.
struct ir_factory {
  ir_list* instructions = nullptr;
  void* mem_ctx = nullptr;

  // `body.constant(1.0f)`, `body.constant(0u, 3)`.
  template <typename T>
  ir_constant* constant(T value, unsigned components = 1) const {
    return tree_new<ir_constant>(mem_ctx, value, components);
  }
};

inline void ir_build_emit(const ir_factory& factory, ir_instruction* instruction) {
  factory.instructions->push_back(*instruction);
}
// Emits the declaration of a new temporary.
ir_variable* ir_build_make_temp(const ir_factory& factory, const glsl_type* type, const char* name);

// Statements; the caller emits them.
ir_assignment* ir_build_assign(ir_target lhs, ir_operand rhs);
ir_assignment* ir_build_assign_masked(ir_target lhs, ir_operand rhs, unsigned write_mask);
ir_return* ir_build_return(ir_operand value);
ir_if* ir_build_if(ir_operand condition, ir_instruction* then_instruction);
ir_if* ir_build_if_else(ir_operand condition, ir_instruction* then_instruction, ir_instruction* else_instruction);

// An element, column or component; a member.
ir_dereference_array* ir_build_index(ir_operand array, ir_operand index);
ir_dereference_array* ir_build_element(ir_operand array, int index);
ir_dereference_record* ir_build_field(ir_operand record, std::string_view name);

// The selector of `ir_build_swizzle`: three bits for each component, so that 0 spreads a scalar.
inline constexpr unsigned ir_selector_bits = 3;
constexpr unsigned ir_selector(unsigned x, unsigned y = 0, unsigned z = 0, unsigned w = 0) {
  return x | y << ir_selector_bits | z << 2 * ir_selector_bits | w << 3 * ir_selector_bits;
}
ir_swizzle* ir_build_swizzle(ir_operand value, unsigned selector, unsigned count);
// The first `count` components, or all when there are fewer.
ir_swizzle* ir_build_swizzle_for_size(ir_operand value, unsigned count);
inline ir_swizzle* ir_build_swizzle_x(ir_operand value) { return ir_build_swizzle(value, ir_selector(0), 1); }
inline ir_swizzle* ir_build_swizzle_y(ir_operand value) { return ir_build_swizzle(value, ir_selector(1), 1); }
inline ir_swizzle* ir_build_swizzle_z(ir_operand value) { return ir_build_swizzle(value, ir_selector(2), 1); }
inline ir_swizzle* ir_build_swizzle_w(ir_operand value) { return ir_build_swizzle(value, ir_selector(3), 1); }

// The dot product of two scalars is built as their product.
ir_expression* ir_build_expr1(ir_op op, ir_operand a);
ir_expression* ir_build_expr2(ir_op op, ir_operand a, ir_operand b);
ir_expression* ir_build_expr3(ir_op op, ir_operand a, ir_operand b, ir_operand c);
// For `ir_op::vector`, the operands are four scalars.
ir_expression* ir_build_expr4(ir_op op, ir_operand a, ir_operand b, ir_operand c, ir_operand d);

// `ir_build_neg(a)`, `ir_build_add(a, b)`, `ir_build_csel(a, b, c)`: one for each row of operations.inc.
// clang-format off
#define BRELIND_IR_BUILDER_1(name) \
  inline ir_expression* ir_build_##name(ir_operand a) { return ir_build_expr1(ir_op::name, a); }
#define BRELIND_IR_BUILDER_2(name) \
  inline ir_expression* ir_build_##name(ir_operand a, ir_operand b) { return ir_build_expr2(ir_op::name, a, b); }
#define BRELIND_IR_BUILDER_3(name) \
  inline ir_expression* ir_build_##name(ir_operand a, ir_operand b, ir_operand c) { \
    return ir_build_expr3(ir_op::name, a, b, c); }
#define BRELIND_IR_BUILDER_4(name) \
  inline ir_expression* ir_build_##name(ir_operand a, ir_operand b, ir_operand c, ir_operand d) { \
    return ir_build_expr4(ir_op::name, a, b, c, d); }
// clang-format on
#define IR_OP(name, printed_name, operand_count, ...) BRELIND_IR_BUILDER_##operand_count(name)
#include "compiler/glsl/ir/operations.inc"
#undef IR_OP

inline ir_expression* ir_build_greater(ir_operand a, ir_operand b) { return ir_build_less(b, a); }
inline ir_expression* ir_build_lequal(ir_operand a, ir_operand b) { return ir_build_gequal(b, a); }
inline ir_expression* ir_build_clamp(ir_operand value, ir_operand low, ir_operand high) {
  return ir_build_min(ir_build_max(value, low), high);
}

}  // namespace brelind
