/*
 * Works out the integers given in layout qualifiers, such as the 4 in `local_size_x = 4`, from
 * their expression trees. Both entry points go through evaluate(), which folds the expression,
 * checks it against a minimum and reports what is wrong. Failed expressions are remembered in the
 * parse state, so evaluating the same node again fails without repeating the message.
 */
#include "compiler/glsl/ir/constant.h"
#include "compiler/glsl/parse/ast_declaration.h"
#include "compiler/glsl/parse/parse_state.h"

namespace brelind {
namespace {

// The folded value of a layout expression: none when it is not an integral constant, and `reported` set as well
// when the expression's own translation has reported why.
struct layout_number {
  std::optional<int> value;
  bool reported = false;
};

// A plain int literal is answered at once; other expressions are translated to IR and folded. The
// instructions land in `scratch` and are dropped, since just the value is wanted.
layout_number integer_value(ast_expression& expression, glsl_parse_state& state) {
  if (expression.oper == ast_operator::int_constant) return {expression.value.int_constant};
  ir_list scratch;
  ir_rvalue* value = expression.hir(scratch, state);
  if (value && value->type->is_error()) return {.reported = true};
  const ir_constant* constant = value ? value->fold_constant(&state) : nullptr;
  if (!constant || !constant->type->is_integer_32() || !glsl_type_is_scalar(constant->type)) return {};
  return {constant->value.i[0]};
}

bool evaluate(ast_expression& expression, const glsl_location& location, glsl_parse_state& state, const char* name,
              int minimum, unsigned& value) {
  if (state.failed_constant_expressions.contains(&expression)) return false;
  const auto [number, reported] = integer_value(expression, state);
  if (!number || *number < minimum) state.failed_constant_expressions.insert(&expression);
  if (!number) {
    if (!reported) glsl_error(location, state, "%s must be an integral constant expression", name);
    return false;
  }
  if (*number < minimum) {
    glsl_error(location, state, "%s layout qualifier is invalid (%d < %d)", name, *number, minimum);
    return false;
  }
  value = *number;
  return true;
}

}  // namespace

bool eval_layout_constant(glsl_parse_state& state, const glsl_location& location, const char* name,
                          ast_expression* expression, unsigned& value) {
  // A missing expression counts as 0 and succeeds; after a failure `value` is 0 too.
  value = 0;
  return !expression || evaluate(*expression, location, state, name, 0, value);
}

// The values must agree: 4, 4, 8 fails at the third and leaves `value` at 4. An empty list gives 0
// and true.
bool eval_layout_constant_list(const ast_layout_expression& layout, glsl_parse_state& state, const char* name,
                               unsigned& value, bool zero_allowed) {
  value = 0;
  for (size_t i = 0; i < layout.expressions.size(); ++i) {
    ast_expression& expression = *layout.expressions[i];
    unsigned given;
    if (!evaluate(expression, expression.location, state, name, zero_allowed ? 0 : 1, given)) return false;
    if (i && given != value) {
      glsl_error(expression.location, state, "%s layout qualifier does not match previous declaration (%u vs %u)", name,
                 value, given);
      return false;
    }
    value = given;
  }
  return true;
}

}  // namespace brelind
