// Marks the values that may differ between the vertices of one primitive, and the control flow that they steer.
// The marks hold until the shader changes; a value made later starts out divergent.
#pragma once

#include "compiler/nir/analysis/divergence_rules.h"

namespace brelind {

// Sets `divergent` and `invariant_in_loop` of values, and the divergence flags of blocks and loops. Continue
// constructs must have been lowered.
void nir_analyze_vertex_divergence(nir_shader* shader);
// The same for a back end that groups invocations in its own way, and so has its own nir_instr_is_divergent.
using nir_divergence_rule = bool (*)(const nir_function_impl& impl, nir_instr& instr, nir_divergence_test is_divergent);
void nir_analyze_divergence(nir_shader* shader, nir_divergence_rule rule);

// Also true for a convergent value that is read after a loop which the invocations leave at different times.
bool nir_src_divergent_at_use(const nir_src* src);

}  // namespace brelind
