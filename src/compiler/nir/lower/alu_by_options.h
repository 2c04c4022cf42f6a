// Expands bit counts, bit reversal, high multiplies and the signed-zero cases of fmin and fmax, where the compiler
// options ask for it.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_alu_by_options(nir_shader* shader);

}  // namespace brelind
