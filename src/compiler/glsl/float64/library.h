// The software double-precision library: GLSL functions that the double lowering calls by name (__fadd64 and
// the like) for drivers without doubles. Doubles travel as the bits of uint64_t.
#pragma once

#include <string_view>

#include "compiler/glsl/parse/context.h"

namespace brelind {

struct nir_shader;

extern const std::string_view glsl_float64_library_source;

// Compiles the library, inlines and optimises every function, and returns the shader with no memory parent; null,
// after logging the compiler's messages, when it does not compile. The caller holds the built-in functions.
nir_shader* glsl_float64_library_to_nir(const glsl_context& ctx);

}  // namespace brelind
