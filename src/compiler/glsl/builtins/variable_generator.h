// What the declarations of built-in constants, uniforms and stage variables share.
// Private to this folder; see builtin_variables.h.
#pragma once

#include "compiler/glsl/parse/parse_state.h"

namespace brelind {

struct builtin_var_generator {
  // Appends and binds a variable. The precision is kept in GLSL ES only.
  ir_variable* add(const char* name, const glsl_type* type, glsl_precision precision, ir_variable_mode mode,
                   int location = -1, glsl_interp_mode interpolation = INTERP_MODE_NONE) const;

  ir_list& instructions;
  glsl_parse_state& state;
  const bool compat = state.compat_profile || state.ARB_compatibility_enable;
};

void builtin_declare_constants(const builtin_var_generator& generator);
void builtin_declare_uniforms(const builtin_var_generator& generator);

}  // namespace brelind
