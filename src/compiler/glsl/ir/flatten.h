// Pulls chosen values out of their expression trees, so that a lowering pass meets each of them alone on the right
// side of an assignment.
#pragma once

#include "compiler/glsl/ir/instruction.h"
#include "util/function_ref.h"

namespace brelind {

// Computes every selected rvalue into a new temporary just before its statement, inner values first.
void flatten_expressions(ir_list& instructions, function_ref<bool(const ir_rvalue&)> is_selected);

}  // namespace brelind
