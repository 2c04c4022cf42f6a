/*
 * Maps operators to their text, searches expression trees for the comma operator, and writes two
 * facts into existing nodes: that a selection chain is assigned to, and which type a braced
 * initialiser builds. The walks follow `subexpressions` for operands and `expressions` for
 * arguments and members.
 */
#include "compiler/glsl/parse/ast_expression.h"

#include "compiler/types/glsl_type.h"

namespace brelind {

const char* ast_operator_string(ast_operator oper) {
  // Indexed by the enumerator, so the order must be that of `ast_operator`: `pre_inc` is 35 and
  // finds "++". The assertion below catches a wrong count, not a swapped pair.
  static constexpr const char* texts[] = {"=",   "+",  "-",  "+",  "-",  "*",  "/",  "%",  "<<", ">>",
                                          "<",   ">",  "<=", ">=", "==", "!=", "&",  "^",  "|",  "~",
                                          "&&",  "^^", "||", "!",  "*=", "/=", "%=", "+=", "-=", "<<=",
                                          ">>=", "&=", "^=", "|=", "?:", "++", "--", "++", "--", "."};
  static_assert(std::size(texts) == size_t(ast_operator::field_selection) + 1);
  return oper <= ast_operator::field_selection ? texts[size_t(oper)] : "";
}

bool ast_expression::contains_sequence() const {
  if (oper == ast_operator::sequence) return true;
  if (oper == ast_operator::field_selection) return false;
  if (oper == ast_operator::function_call) return std::ranges::any_of(expressions, &ast_expression::contains_sequence);
  return std::ranges::any_of(subexpressions,
                             [](const ast_expression* operand) { return operand && operand->contains_sequence(); });
}

void ast_expression::mark_assignment_target(bool is_target) {
  // A subscript has no identifier, so for `v[i].x` the walk marks `.x` and stops at `v[i]`.
  for (ast_expression* named = this; named && named->identifier; named = named->subexpressions[0])
    named->is_lhs = is_target;
}

void set_aggregate_initializer_type(const glsl_type* type, ast_expression* initializer) {
  if (initializer->oper != ast_operator::aggregate) return;
  static_cast<ast_aggregate_initializer*>(initializer)->constructor_type = type;

  const ast_list<ast_expression>& members = initializer->expressions;
  if (type->is_struct()) {
    // The smaller count bounds the walk, so surplus members keep the type they had.
    for (size_t i = 0; i < std::min(members.size(), type->fields().size()); ++i)
      set_aggregate_initializer_type(type->fields()[i].type, members[i]);
  } else if (glsl_type_is_matrix_or_array(type)) {
    for (ast_expression* member : members) set_aggregate_initializer_type(glsl_type_element(type), member);
  }
}

}  // namespace brelind
