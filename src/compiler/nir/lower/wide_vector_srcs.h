// Keeps ALU instructions from swizzling values of eight or more components, which SPIR-V output cannot address.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

bool nir_lower_wide_vector_srcs(nir_shader* shader);

// The same for one instruction, building what it reads at the builder's cursor, which must lie before it.
bool nir_lower_wide_vector_srcs_instr(nir_builder& b, nir_alu_instr& alu);

}  // namespace brelind
