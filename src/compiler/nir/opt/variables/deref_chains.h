// Simplifies casts and pointer arithmetic, so that later passes see plain variable, array and member steps.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_opt_deref_chains(nir_shader* shader);
bool nir_opt_deref_chains_impl(nir_function_impl* impl);

}  // namespace brelind
