// Lowered inputs and outputs back to variables, for consumers that take no other.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_restore_io_variables(nir_shader* shader);

}  // namespace brelind
