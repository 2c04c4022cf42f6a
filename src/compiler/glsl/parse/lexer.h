// Turns preprocessed text into the tokens of grammar.y. The grammar has to know which names are types,
// so the parser tells the lexer about each declaration as soon as it has seen it.
#pragma once

#include <optional>
#include <string>

#include "compiler/glsl/parse/location.h"
#include "compiler/program/symbol_table.h"

namespace brelind {

struct glsl_parse_state;
union glsl_parser_value;

enum class glsl_name_kind { variable_or_function, type };

// The names that the shader has declared so far. The first declaration in a scope holds.
class glsl_declared_names {
 public:
  void push_scope() {
    table_.push_scope();
    ++depth_;
  }
  void pop_scope() {
    table_.pop_scope();
    --depth_;
  }
  unsigned depth() const { return depth_; }
  void add(std::string_view name, glsl_name_kind kind) { table_.add_symbol(name, &kinds[size_t(kind)]); }
  const glsl_name_kind* find(std::string_view name) const { return table_.find_symbol(name); }

 private:
  static constexpr glsl_name_kind kinds[] = {glsl_name_kind::variable_or_function, glsl_name_kind::type};
  symbol_table<const glsl_name_kind> table_;
  unsigned depth_ = 0;
};

class glsl_lexer {
 public:
  // The text ends at its first zero.
  glsl_lexer(glsl_parse_state& state, const std::string& text) : state_(state), rest_(text.c_str()) {}

  // The code of the next token; 0 at the end of the text.
  int next(glsl_parser_value& value, glsl_location& location);

  glsl_declared_names names;

 private:
  using maybe_token = std::optional<int>;

  maybe_token scan(glsl_parser_value& value);
  maybe_token scan_in_directive(glsl_parser_value& value);
  maybe_token scan_directive();
  maybe_token scan_pragma(size_t operand);
  bool scan_line_directive(size_t operands);
  int scan_word(glsl_parser_value& value);
  int scan_operator();
  int scan_float(size_t length, glsl_parser_value& value);
  int scan_integer(glsl_parser_value& value);
  int classify_identifier(std::string_view name, glsl_parser_value& value);

  char peek(size_t offset) const { return offset < rest_.size() ? rest_[offset] : '\0'; }
  std::string_view take(size_t length);
  const char* copy(std::string_view text);

  glsl_parse_state& state_;
  std::string_view rest_;               // followed by a NUL
  glsl_location location_{1, 1, 1, 1};  // of the last match
  unsigned line_ = 1;
  unsigned column_ = 0;
  bool in_directive_ = false;
  bool next_is_field_name_ = false;
};

}  // namespace brelind
