// Splits generic vector inputs and outputs into a variable for each component, which the linker can place or drop.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_io_vars_to_scalar(nir_shader* shader, nir_variable_mode modes);

}  // namespace brelind
