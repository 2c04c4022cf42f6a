/*
 * Finds out whether evaluating an expression may write something, and freezes values that such a
 * write could alter. Callers first ask has_side_effects() about the operands to the right, then
 * pass the left one to capture_value(), or to capture_indices() when it must remain a place to
 * write to. Both copy only what can_change() finds to depend on a writable variable, so constants
 * and finished temporaries cost no extra code.
 */
#include "compiler/glsl/hir/evaluation_order.h"

#include "compiler/glsl/hir/selection.h"
#include "compiler/glsl/ir/visitor.h"

namespace brelind {
namespace {

bool calls_function_with_side_effects(const ast_expression& callee, const glsl_parse_state& state) {
  if (callee.oper == ast_operator::field_selection) return false;
  // Where the callee is not a plain name, or subroutines exist, the target is not looked up and a
  // write is assumed.
  if (callee.oper != ast_operator::identifier || !state.subroutine_types.empty()) return true;
  const std::string_view name = callee.identifier;
  constexpr std::string_view builtins_that_write[] = {"modf",       "frexp",        "uaddCarry",
                                                      "usubBorrow", "umulExtended", "imulExtended"};
  return state.symbols.get_function(name) || name.starts_with("atomic") || name.starts_with("sparse") ||
         std::ranges::count(builtins_that_write, name);
}

// Temporaries that hold results are written once.
bool can_change(ir_rvalue& value) {
  bool found = false;
  ir_visit_tree(value, [&](ir_instruction& node) {
    if (const auto* deref = node.as<ir_dereference_variable>())
      found |=
          !deref->var->read_only && deref->var->mode != ir_var_temporary && deref->var->mode != ir_var_system_value;
  });
  return found;
}

}  // namespace

bool has_side_effects(const ast_expression& expression, const glsl_parse_state& state) {
  using enum ast_operator;
  const ast_operator oper = expression.oper;
  // The range tests rely on the order of the enumerators in ast_operator.
  if (oper == assign || (oper >= mul_assign && oper <= or_assign) || (oper >= pre_inc && oper <= post_dec)) return true;
  const ast_expression* callee = oper == function_call ? expression.subexpressions[0] : nullptr;
  if (callee && calls_function_with_side_effects(*callee, state)) return true;
  const auto has_some = [&](const ast_expression* part) { return part && has_side_effects(*part, state); };
  return std::ranges::any_of(expression.subexpressions, has_some) ||
         std::ranges::any_of(expression.expressions, has_some);
}

size_t count_before_side_effects(const ast_list<ast_expression>& expressions, const glsl_parse_state& state) {
  // Searches from the end and skips index 0, which has nothing before it: for (a, f(), b) with a
  // writing f the result is 1. An empty list gives 0.
  for (size_t i = expressions.size(); i-- > 1;)
    if (has_side_effects(*expressions[i], state)) return i;
  return 0;
}

ir_rvalue* capture_value(const hir_emitter& out, ir_rvalue* value) {
  const glsl_type* type = value->type;
  if (type->is_error() || type->is_unsized_array() || !can_change(*value)) return value;
  // Such values cannot be copied into a temporary, so only the indices that select them are fixed.
  if (glsl_type_contains_opaque_handle(type) || glsl_type_strip_arrays(type)->is_interface()) {
    capture_indices(out, value);
    return value;
  }
  ir_variable* copy = out.store(value, "operand_tmp");
  if (const auto* deref = value->as<ir_dereference>()) copy->precision = deref->precision();
  return ir_build_deref(copy);
}

void capture_indices(const hir_emitter& out, ir_rvalue* target) {
  // Walks from the outermost selection inwards, so `a[i].b[j]` has j fixed and then i.
  for (ir_rvalue* part = target; part; part = selected_from(*part))
    if (auto* element = part->as<ir_dereference_array>(); element && can_change(*element->array_index))
      element->array_index = ir_build_deref(out.store(element->array_index, "idx_tmp"));
}

}  // namespace brelind
