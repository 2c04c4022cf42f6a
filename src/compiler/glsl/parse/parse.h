// From a shader's source to its syntax tree, in two steps. Messages go to the parse state.
#pragma once

#include <string>
#include <string_view>

namespace brelind {

struct glsl_parse_state;

// Runs the preprocessor with the switches and extensions of the state's context.
std::string glsl_preprocess(glsl_parse_state& state, std::string_view source);

// Takes preprocessed text. Fills the state's `top_level`, and leaves the built-in types and default precisions in its
// symbol table. Stops at the first syntax error; whether anything was wrong is in the state's `error`.
void glsl_parse(glsl_parse_state& state, const std::string& text);

}  // namespace brelind
