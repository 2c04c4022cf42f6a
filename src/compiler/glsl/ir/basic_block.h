// Cuts GLSL IR into the straight runs of statements within which a pass may move a computation.
// A run ends with control flow, a call, or a statement after which outputs or shared memory may have changed.
#pragma once

#include "compiler/glsl/ir/instruction.h"
#include "util/function_ref.h"

namespace brelind {

// Reports every run, nested ones included, in order. The callback may remove any statement of its run but the last.
void for_each_basic_block(const ir_list& instructions,
                          function_ref<void(ir_instruction& first, ir_instruction& last)> callback);

}  // namespace brelind
