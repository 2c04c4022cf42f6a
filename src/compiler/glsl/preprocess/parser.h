// The state of preprocessing one text, and the actions of the directives that grammar.y recognises.
// Operands of #if, #elif and #line are parsed twice: as plain tokens, then, expanded, behind a marker token.
#pragma once

#include <utility>

#include "compiler/glsl/preprocess/macros.h"
#include "compiler/glsl/preprocess/scanner.h"

namespace brelind {

class pp_parser {
 public:
  pp_parser(pp_run& shared_run, std::string_view source, unsigned include_depth = 0);

  // Runs the grammar to the end of the text or to the first syntax error.
  void parse();
  // Reports what the end of the shader's own text leaves open.
  void finish();
  pp_token next_token();

  const pp_location& last_location() const { return last_location_; }
  bool is_es() const { return is_es_; }
  bool in_false_section() const { return !conditionals_.empty() && conditionals_.back().state != section::taken; }
  void resolve_implicit_version() {
    if (!version_) handle_version(run.options.es_context ? 100 : 110, {});
  }

  // The grammar gathers a line's tokens and a macro's parameters here; the line's action takes them.
  void add_token(const pp_token& token) { tokens_.push_back(token); }
  void add_parameter(std::string_view name) { parameters_.push_back(name); }

  void write(std::string_view text) { run.result.text += text; }
  void text_line();
  void define(const pp_token& name, bool is_function);
  void undefine(const pp_location& at, std::string_view name);
  void include(const pp_location& at, std::string_view directive);
  void illegal_directive(const pp_location& at);
  void version(const pp_location& at, const pp_token& number, std::string_view profile);
  void line_operands();
  void line(int64_t number, std::optional<int64_t> source, std::string_view path);

  void if_operand(const pp_location& at);
  void if_value(const pp_location& at, const pp_expression_value& condition);
  void ifdef(const pp_location& at, std::string_view name, bool wanted);
  void elif_operand(const pp_location& at);
  void elif_value(const pp_location& at, const pp_expression_value& condition);
  void else_directive(const pp_location& at);
  void endif(const pp_location& at);

  pp_run& run;
  pp_scanner scanner;

 private:
  enum class section {
    taken,
    seeking,   // no branch has been taken yet
    to_endif,  // a branch has been taken, or the whole conditional lies in a false section
  };

  struct conditional {
    section state;
    pp_location location;
    bool has_else = false;
  };

  pp_token_list take_tokens() { return std::exchange(tokens_, {}); }
  void join_macro_call_lines(pp_token& token);
  void expand_and_replay(int marker, pp_expansion_mode mode);
  void handle_version(int64_t version, std::string_view profile);
  void push_conditional(const pp_location& at, bool condition);
  conditional* innermost_conditional(const pp_location& at, const char* directive);
  bool is_true(const pp_location& at, const pp_expression_value& condition);

  pp_macro_table macros_;
  const unsigned include_depth_;
  std::vector<conditional> conditionals_;
  pp_token_list tokens_;
  std::vector<std::string_view> parameters_;
  pp_token_list replay_;  // read before the scanner, from the back
  pp_location last_location_;
  std::optional<int64_t> version_;
  bool is_es_ = false;
  bool in_directive_line_ = false;
  bool in_macro_call_ = false;
  int open_parentheses_ = 0;
};

// The operators of #if, in wrapping 64-bit arithmetic.
pp_expression_value pp_integer_value(const pp_token& token);
pp_expression_value pp_apply_unary(int op, const pp_expression_value& operand);
pp_expression_value pp_apply_binary(pp_run& run, const pp_token& op, const pp_expression_value& left,
                                    const pp_expression_value& right);

}  // namespace brelind
