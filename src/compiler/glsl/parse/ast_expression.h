// The expressions of the syntax tree.
#pragma once

#include <array>

#include "compiler/glsl/parse/ast_node.h"

namespace brelind {

struct ast_type_specifier;
struct glsl_type;

// clang-format off
enum class ast_operator : uint8_t {
  assign, plus, neg,
  add, sub, mul, div, mod, lshift, rshift,
  less, greater, lequal, gequal, equal, nequal,
  bit_and, bit_xor, bit_or, bit_not,
  logic_and, logic_xor, logic_or, logic_not,
  mul_assign, div_assign, mod_assign, add_assign, sub_assign, lshift_assign, rshift_assign,
  and_assign, xor_assign, or_assign,
  conditional,
  pre_inc, pre_dec, post_inc, post_dec,
  field_selection,  // the last one that has a text
  array_index, unsized_array_dim, function_call, identifier,
  int_constant, uint_constant, float16_constant, float_constant, bool_constant, double_constant,
  int64_constant, uint64_constant,
  sequence, aggregate,
};
// clang-format on

// The operator as written, such as "+="; empty for those that have no text.
const char* ast_operator_string(ast_operator oper);

struct ast_expression : ast_node {
  explicit ast_expression(ast_operator op, ast_expression* first = nullptr, ast_expression* second = nullptr,
                          ast_expression* third = nullptr)
      : oper(op), subexpressions{first, second, third} {}

  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;
  // The same for an expression whose value is not used.
  virtual void hir_for_effect(ir_list& instructions, glsl_parse_state& state);

  // Whether the comma operator occurs, outside selections and initialiser lists.
  bool contains_sequence() const;
  // Sets `is_lhs` along a chain of member selections, down to the variable's name.
  void mark_assignment_target(bool is_target);

  ast_operator oper;
  bool is_lhs = false;
  uint16_t height = 1;  // of this subtree; the parser bounds it, so that recursion over it is safe
  std::array<ast_expression*, 3> subexpressions;
  const char* identifier = nullptr;  // of `identifier` and `field_selection`
  union {
    uint64_t uint64_constant = 0;
    int64_t int64_constant;
    uint32_t uint_constant;
    int32_t int_constant;
    float float_constant;  // of `float16_constant` too
    double double_constant;
    bool bool_constant;
  } value;
  ast_list<ast_expression> expressions;          // arguments, or the members of a sequence or an initialiser list
  const char* non_lvalue_description = nullptr;  // set during translation
};

// The two-operand operators, assignments and subscripts apart.
struct ast_expression_bin : ast_expression {
  ast_expression_bin(ast_operator op, ast_expression* left, ast_expression* right) : ast_expression(op, left, right) {}
};

// A call, whose callee is `subexpressions[0]`, or a constructor.
struct ast_function_expression : ast_expression {
  explicit ast_function_expression(ast_expression* callee) : ast_expression(ast_operator::function_call, callee) {}
  explicit ast_function_expression(ast_type_specifier* type)
      : ast_expression(ast_operator::function_call), constructor_type(type) {}

  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;
  void hir_for_effect(ir_list& instructions, glsl_parse_state& state) override { hir(instructions, state); }
  bool is_constructor() const { return constructor_type != nullptr; }

  ast_type_specifier* constructor_type = nullptr;
};

// An initialiser in braces.
struct ast_aggregate_initializer : ast_expression {
  ast_aggregate_initializer() : ast_expression(ast_operator::aggregate) {}

  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;
  void hir_for_effect(ir_list& instructions, glsl_parse_state& state) override { hir(instructions, state); }

  const glsl_type* constructor_type = nullptr;
};

// Tells a braced initialiser, and those nested in it, which type they build. Other expressions are left alone.
void set_aggregate_initializer_type(const glsl_type* type, ast_expression* initializer);

}  // namespace brelind
