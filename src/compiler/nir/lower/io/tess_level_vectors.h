// Turns the compact arrays of tessellation levels into vectors.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_tess_level_arrays_to_vec(nir_shader* shader);

}  // namespace brelind
