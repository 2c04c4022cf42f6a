// The SSE control word, for generated code that needs other handling of denormals than its caller has.
#pragma once

#include <optional>

#include "pipe/brelvm/core/value.h"

namespace brelind {

// Without SSE (the state's `cpu.has_sse`) there is no control word: these emit nothing, and the first gives nothing.
std::optional<jit_value> brelvm_fpstate_get(jit_module_state& state);
void brelvm_fpstate_set(const std::optional<jit_value>& control_word);
void brelvm_fpstate_set_denorms_zero(jit_module_state& state, bool zero);

}  // namespace brelind
