// Merges the partial stores to a vector variable within a block.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_opt_combine_stores(nir_shader* shader, nir_variable_mode modes);

}  // namespace brelind
