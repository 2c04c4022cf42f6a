// The built-in types that a shader's version and extensions allow, and the structures of the fixed-function state.
#pragma once

namespace brelind {

struct glsl_parse_state;

// Binds them all in the state's symbol table. Calling it again adds those that were enabled since.
void glsl_declare_builtin_types(glsl_parse_state& state);

}  // namespace brelind
