// Computes the two halves of frexp from the bits of the float. Denormals are not normalised.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_frexp(nir_shader* shader);

}  // namespace brelind
