// Gives medium- and low-precision variables 16-bit types, converting at their loads and stores.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_mediump_vars(nir_shader* shader, nir_variable_mode modes);

}  // namespace brelind
