// Removes return jumps: the code after one moves into the branch not taken, or is guarded by a flag variable.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_returns(nir_shader* shader);
bool nir_lower_returns_impl(nir_function_impl* impl);

}  // namespace brelind
