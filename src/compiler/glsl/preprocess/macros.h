// The preprocessor's macro table, and the expansion of token lists through it.
#pragma once

#include <unordered_map>

#include "compiler/glsl/preprocess/token.h"

namespace brelind {

struct pp_macro {
  std::string_view name;
  bool is_function = false;
  std::vector<std::string_view> parameters;
  pp_token_list replacement;
};

enum class pp_expansion_mode {
  plain,
  conditional,  // the operand of #if or #elif, where `defined` is an operator
};

class pp_macro_table {
 public:
  explicit pp_macro_table(pp_run& run) : run_(run) {}

  const pp_macro* find(std::string_view name) const;
  bool is_defined(std::string_view name) const { return find(name) || name == "__LINE__" || name == "__FILE__"; }
  // A #define of the shader: reserved names and repeated parameters are reported, but the macro is defined anyway.
  void define(pp_macro macro, const pp_location& location);
  void add_builtin_define(std::string_view name, int64_t value);
  void undefine(std::string_view name) { macros_.erase(name); }
  // Takes over every macro of `other`, as if defined at `location`.
  void copy_from(const pp_macro_table& other, const pp_location& location);

  pp_token_list expand(pp_token_list tokens, pp_expansion_mode mode) const;

 private:
  void store(pp_macro macro, const pp_location& location);

  pp_run& run_;
  std::unordered_map<std::string_view, pp_macro> macros_;
};

// Drops trailing blanks, unless there is nothing else.
void pp_trim(pp_token_list& tokens);

}  // namespace brelind
