// Moves the entry point's constant lookup tables from local arrays into hidden uniforms, as far as the budget allows.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_const_arrays_to_uniforms(nir_shader* shader, unsigned max_uniform_components);

}  // namespace brelind
