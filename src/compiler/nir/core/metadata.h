// Analyses of a function body are computed on demand and stay valid until a pass says that it broke them.
// The drivers in pass.h do this bookkeeping for most passes.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Computes whichever of the analyses are not valid. Loop analysis takes the last two arguments, and runs again when
// they change.
void nir_metadata_require(nir_function_impl* impl, nir_metadata required,
                          nir_variable_mode indirect_mask = nir_var_none, bool force_unroll = false);

// Invalidates every analysis that is not named.
void nir_metadata_preserve(nir_function_impl* impl, nir_metadata preserved);

// Ends a pass that changed nothing in any body of the shader.
void nir_shader_preserve_all_metadata(nir_shader* shader);

// Ends a pass over one body: keeps `preserved` after progress and everything otherwise. Returns `progress`.
inline bool nir_progress(bool progress, nir_function_impl* impl, nir_metadata preserved) {
  if (progress) nir_metadata_preserve(impl, preserved);
  return progress;
}

// These number without marking anything valid. nir_index_instrs returns the count of positions.
void nir_index_blocks(nir_function_impl* impl);
unsigned nir_index_instrs(nir_function_impl* impl);

// Fills the `info` of every loop. Passes ask for it through nir_metadata_require.
void nir_analyze_loops(nir_function_impl* impl, nir_variable_mode indirect_mask, bool force_unroll);

}  // namespace brelind
