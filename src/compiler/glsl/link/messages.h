// The linker's entries in a program's info log. A message carries its own line end.
#pragma once

namespace brelind {

struct nir_variable;
struct shader_program;

// Also marks the link as failed. Always false, so that a check can end with `return linker_error_message(...)`.
[[gnu::format(printf, 2, 3)]] bool linker_error_message(shader_program& program, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void linker_warning_message(shader_program& program, const char* format, ...);

// "uniform", "shader input" and so on.
const char* variable_kind_name(const nir_variable& var);

}  // namespace brelind
