// The translation of a shader's syntax tree to GLSL IR, with all the checks of the language's semantics.
#pragma once

#include "compiler/glsl/ir/instruction.h"

namespace brelind {

struct glsl_parse_state;

// Called once, after a parse without errors. The nodes are children of `state`. Leaves the global scope open.
void glsl_ast_to_hir(ir_list& instructions, glsl_parse_state& state);

}  // namespace brelind
