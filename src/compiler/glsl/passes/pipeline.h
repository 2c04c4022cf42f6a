// The order in which the passes run over a shader's IR before it becomes NIR.
#pragma once

#include "compiler/glsl/ir/instruction.h"

namespace brelind {

struct glsl_parse_state;
struct stage_compiler_options;

// One sweep of the optimisations; true when it changed something.
bool glsl_common_optimization_step(ir_list& instructions, bool linked, const stage_compiler_options& options);

// Takes the IR of a shader without errors to the form that glsl_ir_to_nir accepts.
void glsl_lower_shader(ir_list& instructions, glsl_parse_state& state);

}  // namespace brelind
