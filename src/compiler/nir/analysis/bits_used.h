// The bits of a value that its uses can observe.
#pragma once

#include "compiler/nir/core/instr.h"

namespace brelind {

// Looks through `depth` levels of phis and subgroup operations. All bits of a vector count as used.
uint64_t nir_def_bits_used(const nir_def* def, unsigned depth = 2);

}  // namespace brelind
