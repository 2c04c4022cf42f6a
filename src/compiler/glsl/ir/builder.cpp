/*
 * Builds IR nodes for the short forms in the header. Most builders allocate through new_beside,
 * which finds the memory context from an operand, so callers need not pass one; only temporaries
 * take theirs from the factory. Nothing but ir_build_make_temp appends to the instruction list,
 * and the other statements wait for the caller to emit them.
 */
#include "compiler/glsl/ir/builder.h"

#include <algorithm>

#include "util/numeric/bits.h"

namespace brelind {
namespace {

// The neighbour must already have the right parent in the allocation tree, since the new node
// becomes its sibling and shares its lifetime.
template <typename Node, typename... Args>
Node* new_beside(const ir_instruction* neighbour, Args... args) {
  return tree_new<Node>(tree_parent(neighbour), args...);
}

}  // namespace

ir_dereference_variable* ir_build_deref(ir_variable* variable) {
  return new_beside<ir_dereference_variable>(variable, variable);
}

ir_variable* ir_build_make_temp(const ir_factory& factory, const glsl_type* type, const char* name) {
  auto* variable = tree_new<ir_variable>(factory.mem_ctx, type, name, ir_var_temporary);
  // Emitted at once, so that the declaration stands in front of whatever the caller emits next.
  ir_build_emit(factory, variable);
  return variable;
}

ir_assignment* ir_build_assign(ir_target lhs, ir_operand rhs) {
  // Writes every component of the target: a vec3 gives the mask 0b111.
  return ir_build_assign_masked(lhs, rhs, bit_mask(lhs.node->type->vector_elements));
}

ir_assignment* ir_build_assign_masked(ir_target lhs, ir_operand rhs, unsigned write_mask) {
  return new_beside<ir_assignment>(lhs.node, lhs.node, rhs.node, write_mask);
}

ir_return* ir_build_return(ir_operand value) { return new_beside<ir_return>(value.node, value.node); }

ir_if* ir_build_if(ir_operand condition, ir_instruction* then_instruction) {
  auto* branch = new_beside<ir_if>(condition.node, condition.node);
  // The statement itself is linked in, so it must not be in another list.
  branch->then_instructions.push_back(*then_instruction);
  return branch;
}

ir_if* ir_build_if_else(ir_operand condition, ir_instruction* then_instruction, ir_instruction* else_instruction) {
  ir_if* branch = ir_build_if(condition, then_instruction);
  branch->else_instructions.push_back(*else_instruction);
  return branch;
}

ir_dereference_array* ir_build_index(ir_operand array, ir_operand index) {
  return new_beside<ir_dereference_array>(array.node, array.node, index.node);
}

ir_dereference_array* ir_build_element(ir_operand array, int index) {
  return ir_build_index(array, new_beside<ir_constant>(array.node, index));
}

ir_dereference_record* ir_build_field(ir_operand record, std::string_view name) {
  return new_beside<ir_dereference_record>(record.node, record.node, name);
}

ir_swizzle* ir_build_swizzle(ir_operand value, unsigned selector, unsigned count) {
  ir_swizzle_mask mask;
  // Component i sits at bit 3 * i. ir_selector(2, 1) is 2 | 1 << 3 = 10, which unpacks to 2 and
  // then 1, that is `.zy`.
  for (unsigned i = 0; i < count; ++i) mask.push_back(extract_bits(selector, i * ir_selector_bits, ir_selector_bits));
  return new_beside<ir_swizzle>(value.node, value.node, mask);
}

ir_swizzle* ir_build_swizzle_for_size(ir_operand value, unsigned count) {
  // Asking a vec2 for four components gives `.xy`.
  return ir_build_swizzle(value, ir_selector(0, 1, 2, 3), std::min<unsigned>(count, value.node->type->vector_elements));
}

ir_expression* ir_build_expr1(ir_op op, ir_operand a) { return new_beside<ir_expression>(a.node, op, a.node); }

ir_expression* ir_build_expr2(ir_op op, ir_operand a, ir_operand b) {
  // Done here so that generic code can ask for a dot product without treating scalars apart.
  if (op == ir_op::dot && a.node->type->vector_elements == 1) op = ir_op::mul;
  return new_beside<ir_expression>(a.node, op, a.node, b.node);
}

ir_expression* ir_build_expr3(ir_op op, ir_operand a, ir_operand b, ir_operand c) {
  return new_beside<ir_expression>(a.node, op, a.node, b.node, c.node);
}

ir_expression* ir_build_expr4(ir_op op, ir_operand a, ir_operand b, ir_operand c, ir_operand d) {
  // The type is passed explicitly, because four scalars combine into a vector of four that none of
  // the operands has as its type; other operations take the type of the first operand.
  const glsl_type* type = op == ir_op::vector ? glsl_vector_type(a.node->type->base_type, 4) : a.node->type;
  return new_beside<ir_expression>(a.node, op, type, a.node, b.node, c.node, d.node);
}

}  // namespace brelind
