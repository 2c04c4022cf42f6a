// Splits lowered IO and memory access into one intrinsic for each component.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Output components that nothing consumes are dropped.
bool nir_lower_io_to_scalar(nir_shader* shader, nir_variable_mode modes,
                            function_ref<bool(const nir_intrinsic_instr&)> filter = nullptr);

}  // namespace brelind
