// Checks the invariants of GLSL IR: every node occurs once, variables are declared before use, and types agree.
// A debugging aid for the front end and the passes.
#pragma once

#include <string>

#include "compiler/glsl/ir/instruction.h"

namespace brelind {

// A report of the first violation, with the offending node; empty when there is none.
std::string ir_find_violation(const ir_list& instructions);

// When GLSL_VALIDATE is set, prints the first violation and aborts.
void ir_validate_instructions(const ir_list& instructions);

}  // namespace brelind
