// Moves the values of one block into registers, so that a pass can rearrange the control flow around it and
// rebuild SSA form afterwards. None of these touches metadata.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

// Replaces the phis of the block, which lies in `impl`; false when it has none.
bool nir_block_ssa_rewrite_helper(nir_block* block, nir_function_impl* impl);

// Converts the block's constants and undefs, and the values that are used outside it or by a phi or an if.
bool nir_block_values_to_registers(nir_block* block, nir_function_impl* impl);

// Makes every use of `value` load `reg`. Moves the builder's cursor.
void nir_value_uses_to_register_loads(nir_builder& b, nir_def* value, nir_def* reg);

// Declares a register with the shape of `value`.
nir_def* nir_declare_register_for(nir_builder& b, const nir_def* value, bool divergent = true);

}  // namespace brelind
