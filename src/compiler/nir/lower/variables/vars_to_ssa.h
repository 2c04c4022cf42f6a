// Turns the parts of local variables that are only ever reached by constant paths into SSA values.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_vars_to_ssa(nir_shader* shader);
bool nir_lower_vars_to_ssa_impl(nir_function_impl* impl);

}  // namespace brelind
