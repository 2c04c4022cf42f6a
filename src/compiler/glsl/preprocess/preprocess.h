// The GLSL preprocessor: source text in, source text out, with comments, macros and conditionals resolved.
// The output keeps the line structure, and the #version, #extension, #pragma and #line lines that the lexer reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/function_ref.h"

namespace brelind {

// The named strings of GL_ARB_shading_language_include.
class shader_include_source {
 public:
  virtual std::optional<std::string> lookup_include(std::string_view path) = 0;
  // The search path that relative lookups try first; a successful lookup moves it.
  virtual unsigned include_cursor() const = 0;
  virtual void set_include_cursor(unsigned cursor) = 0;

 protected:
  ~shader_include_source() = default;
};

// The names to predefine as 1 for a language version. They must outlive the run.
using pp_extension_callback = function_ref<std::vector<std::string_view>(unsigned version, bool is_es)>;

struct pp_options {
  bool es_context = false;  // decides the version of a shader that declares none
  bool disable_line_continuations = false;
  bool allow_extra_tokens = false;  // text after the name of an #ifdef is only a warning
  bool has_integer_functions = false;
  shader_include_source* includes = nullptr;
};

struct pp_result {
  std::string text;
  std::string info_log;
  bool error = false;
};

pp_result glsl_preprocess(std::string_view source, const pp_options& options, pp_extension_callback extension_macros);

}  // namespace brelind
