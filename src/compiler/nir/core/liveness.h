// Which values are live on entry to and exit from each block. Undefined values never are.
// The queries need nir_metadata_live_defs.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Passes ask for this through nir_metadata_require.
void nir_liveness_build(nir_function_impl* impl);

// Whether the value is still needed after `instr`, whose own sources do not count.
bool nir_def_live_after(const nir_def* def, const nir_instr* instr);

// Whether two values are live at the same time. Also needs nir_metadata_instr_index.
bool nir_def_interference_test(const nir_def* a, const nir_def* b);

}  // namespace brelind
