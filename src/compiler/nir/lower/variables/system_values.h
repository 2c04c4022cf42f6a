// Turns reads of system-value variables into intrinsics, derives those that the target lacks, and removes the
// variables.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_system_values(nir_shader* shader);

}  // namespace brelind
