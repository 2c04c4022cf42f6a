// Makes each global temporary that only one function uses a local of that function.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_global_vars_to_local(nir_shader* shader);

}  // namespace brelind
