// Combines the scalar accesses to neighbouring components of an input or output slot.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_opt_vectorize_io(nir_shader* shader, nir_variable_mode modes);

}  // namespace brelind
