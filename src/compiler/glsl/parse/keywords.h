// The words of the shading language. Whether one is a keyword, reserved, or an ordinary name depends on the shader's
// language, its version and the extensions enabled so far.
#pragma once

#include <string_view>

namespace brelind {

struct glsl_parse_state;
struct glsl_type;

struct glsl_word {
  enum { name, reserved, keyword } kind = name;
  int token = 0;                    // of a keyword
  const glsl_type* type = nullptr;  // of a keyword that names a type
};

glsl_word glsl_classify_word(std::string_view word, const glsl_parse_state& state);

}  // namespace brelind
