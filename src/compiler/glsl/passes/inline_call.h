// Replaces a call of a built-in by a copy of its body. The shader's own functions are inlined later, in NIR.
#pragma once

#include "compiler/glsl/ir/statement.h"

namespace brelind {

// The body may return only at its end, and may not write its in parameters. The call is removed from its list.
void ir_call_generate_inline(ir_call& call);

}  // namespace brelind
