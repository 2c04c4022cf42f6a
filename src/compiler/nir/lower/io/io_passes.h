// The standard way from input and output variables to lowered IO with canonical bases.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// `renumber_vs_inputs` also gives vertex inputs new bases, and the dual-slot form when they are 64 bits wide.
void nir_lower_io_passes(nir_shader* shader, bool renumber_vs_inputs);

}  // namespace brelind
