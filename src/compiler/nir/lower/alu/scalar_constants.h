// Splits vector constants into scalars.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_load_const_to_scalar(nir_shader* shader);

}  // namespace brelind
