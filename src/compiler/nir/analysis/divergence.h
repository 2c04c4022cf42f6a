// Marks the values that may differ between the vertices of one primitive, and the control flow that they steer.
// The marks hold until the shader changes; a value made later starts out divergent.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Sets `divergent` and `invariant_in_loop` of values, and the divergence flags of blocks and loops. Continue
// constructs must have been lowered.
void nir_analyze_vertex_divergence(nir_shader* shader);

// Also true for a convergent value that is read after a loop which the invocations leave at different times.
bool nir_src_divergent_at_use(const nir_src* src);

}  // namespace brelind
