// Which bit of a target's 64-bit expansion masks governs an opcode. The lowerings act on it, and loop analysis
// uses it to foresee their cost.
#pragma once

#include "compiler/nir/core/compiler_options.h"
#include "compiler/nir/core/opcodes.h"

namespace brelind {

// A nir_doubles_lowering bit, or 0.
uint32_t nir_lower_doubles_op_option_bit(nir_op op);
// A nir_int64_lowering bit, or 0.
uint32_t nir_lower_int64_op_option_bit(nir_op op);

}  // namespace brelind
