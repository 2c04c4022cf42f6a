// The variables that a shader has without declaring them: the gl_Max constants, the uniforms that mirror GL state,
// system values, inputs and outputs, and the gl_PerVertex blocks.
#pragma once

#include "compiler/glsl/ir/instruction.h"

namespace brelind {

struct glsl_parse_state;

// Appends those that the stage, version and extensions allow, as children of `state`, and binds their names.
// The built-in types must have been declared.
void glsl_declare_builtin_variables(ir_list& instructions, glsl_parse_state& state);

}  // namespace brelind
