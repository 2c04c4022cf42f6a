// Puts registers that are not arrays back into SSA form.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_reg_intrinsics_to_ssa(nir_shader* shader);
bool nir_lower_reg_intrinsics_to_ssa_impl(nir_function_impl* impl);

}  // namespace brelind
