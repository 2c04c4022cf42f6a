// Rewrites the 64-bit integer operations that the compiler options name into operations on 32-bit halves.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_int64(nir_shader* shader);

}  // namespace brelind
