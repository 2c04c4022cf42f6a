// A function "f" written in GLSL, which tests evaluate by constant folding, before or after passes have run over it.
#pragma once

#include <stdexcept>

#include "compiler/glsl/ir/statement.h"
#include "support/glsl/translated_shader.h"

namespace brelind {

struct shader_function : translated_shader {
  shader_function(const glsl_context& ctx, const std::string& source)
      : translated_shader(ctx, VORL_SHADER_VERTEX, source + "\nvoid main() {}\n") {
    if (state->error) throw std::runtime_error(state->info_log);
  }

  ir_function_signature& signature() const { return *state->symbols.get_function("f")->signatures.first(); }

  // Each argument is converted to the type of its parameter. Null when the body cannot be folded.
  const ir_constant* operator()(std::initializer_list<double> values) const {
    intrusive_list<ir_rvalue> arguments;
    for (auto parameter = signature().parameters.begin(); double value : values)
      arguments.push_back(*ir_constant_splat(state.get(), parameter++->type, value));
    // Only built-ins are folded.
    signature().builtin_avail = builtin_availability([](const glsl_parse_state*) { return true; });
    const ir_constant* result = fold_call(&signature(), state.get(), arguments);
    signature().builtin_avail = {};
    return result;
  }
};

}  // namespace brelind
