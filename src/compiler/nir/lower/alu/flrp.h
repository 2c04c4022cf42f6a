// Replaces linear interpolation by the cheapest sequence that its operands and neighbours allow.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// `bit_sizes` are or-ed together. `always_precise` keeps to forms that give the end points exactly.
bool nir_lower_flrp(nir_shader* shader, unsigned bit_sizes, bool always_precise);

}  // namespace brelind
