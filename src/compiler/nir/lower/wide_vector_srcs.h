// Keeps ALU instructions from swizzling values of eight or more components, which SPIR-V output cannot address.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_wide_vector_srcs(nir_shader* shader);

}  // namespace brelind
