// The statements of the syntax tree. Pointers to optional children may be null.
#pragma once

#include "compiler/glsl/parse/ast_expression.h"

namespace brelind {

// Holds the statements of a shader as nodes that point to their child expressions and statements,
// so that printing and translation can descend from a compound statement to its parts. Most types
// override `hir` to append their own IR; case labels and case groups inherit the base version,
// which appends nothing, so they have to be handled through the switch that owns them. Lists are
// copied as a pointer and a size: nodes pushed onto the source list after construction do not
// appear in the statement.
struct ast_compound_statement : ast_node {
  ast_compound_statement(bool opens_scope, ast_list<ast_node> body) : new_scope(opens_scope), statements(body) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  bool new_scope;  // false for the bodies of functions and loops
  ast_list<ast_node> statements;
};

struct ast_expression_statement : ast_node {
  explicit ast_expression_statement(ast_expression* evaluated) : expression(evaluated) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_expression* expression;
};

struct ast_selection_statement : ast_node {
  ast_selection_statement(ast_expression* test, ast_node* if_true, ast_node* if_false)
      : condition(test), then_statement(if_true), else_statement(if_false) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_expression* condition;
  ast_node* then_statement;
  // Null when there is no `else`; printing then leaves the keyword out too.
  ast_node* else_statement;
};

struct ast_case_label : ast_node {
  explicit ast_case_label(ast_expression* value) : test_value(value) {}
  void print(std::string& out) const override;

  ast_expression* test_value;  // null for `default`
};

// One or more labels, and the statements up to the next label.
struct ast_case_statement : ast_node {
  explicit ast_case_statement(ast_list<ast_case_label> case_labels) : labels(case_labels) {}
  void print(std::string& out) const override;

  // The labels are fixed at construction, while `statements` starts empty and is filled
  // afterwards. `case 1: case 2: a; b;` is one node with two labels and two statements.
  ast_list<ast_case_label> labels;
  ast_list<ast_node> statements;
};

struct ast_switch_statement : ast_node {
  ast_switch_statement(ast_expression* test, ast_list<ast_case_statement> body) : test_expression(test), cases(body) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_expression* test_expression;
  // Source order matters, since a case without a `break` falls through into the next one.
  ast_list<ast_case_statement> cases;
};

enum class ast_iteration_mode : uint8_t { for_loop, while_loop, do_while };

// One node serves all three loops. Printing uses `init_statement` and `rest_expression` for
// `for_loop` only.
struct ast_iteration_statement : ast_node {
  ast_iteration_statement(ast_iteration_mode loop_mode, ast_node* init, ast_node* test, ast_expression* rest,
                          ast_node* statement)
      : mode(loop_mode), init_statement(init), condition(test), rest_expression(rest), body(statement) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_iteration_mode mode;
  ast_node* init_statement;
  ast_node* condition;  // an expression, or a declarator list with one initialised name
  ast_expression* rest_expression;
  ast_node* body;
};

// The values index the keyword table in `ast_jump_statement::print`, so a new mode needs an entry
// there at the same position.
enum class ast_jump_mode : uint8_t { continue_, break_, return_, discard };

struct ast_jump_statement : ast_node {
  explicit ast_jump_statement(ast_jump_mode jump, ast_expression* value = nullptr) : mode(jump), return_value(value) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_jump_mode mode;
  // Null for a bare `return`, and by default for the other jumps.
  ast_expression* return_value;
};

// Not a jump: in GLSL a demoted invocation carries on as a helper, so the statements after it
// still run.
struct ast_demote_statement : ast_node {
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;
};

}  // namespace brelind
