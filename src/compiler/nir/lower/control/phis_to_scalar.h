// Splits vector phis into one phi for each component.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Unless `lower_all`, only those with a source that is, or will become, scalar.
bool nir_lower_phis_to_scalar(nir_shader* shader, bool lower_all);

}  // namespace brelind
