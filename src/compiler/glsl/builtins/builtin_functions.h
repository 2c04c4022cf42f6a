// The library of built-in functions, which every compile in the process shares. A function's signatures are built when
// its name is first looked up, and never change afterwards: calls refer to them, and inlining copies their bodies.
#pragma once

#include <string_view>

#include "compiler/glsl/ir/function.h"

namespace brelind {

// What the lookups return stays valid until the last reference is released. Safe from any thread.
void builtin_functions_init_or_ref();
void builtin_functions_release();

// Keeps the library alive for as long as it exists.
class builtin_functions_reference {
 public:
  builtin_functions_reference() { builtin_functions_init_or_ref(); }
  builtin_functions_reference(const builtin_functions_reference&) = delete;
  builtin_functions_reference& operator=(const builtin_functions_reference&) = delete;
  ~builtin_functions_reference() { builtin_functions_release(); }
};

// Every overload of the name, whether or not a given shader may use it; null when there is no such built-in.
const ir_function* builtin_find_function(std::string_view name);

// The signature that a call resolves to, or null. Sets `uses_builtin_functions` whatever the result.
ir_function_signature* builtin_find_signature(glsl_parse_state& state, std::string_view name,
                                              const intrusive_list<ir_rvalue>& arguments);

// Whether the shader may call some overload of the name.
bool builtin_function_is_available(const glsl_parse_state& state, std::string_view name);

// Whether the name is one of the lookups that are named after their sampler ("texture2D", "shadow2DProj").
// GLSL ES 3.00 has dropped them, so its shaders may define functions of these names.
bool builtin_function_is_legacy_texture(std::string_view name);

}  // namespace brelind
