// Simplifies arithmetic, and expands the opcodes that the compiler options say the target lacks, by the rules in
// rules/. Replacements leave constant expressions and dead code behind: run these in a loop with folding, copy
// propagation and dead-code removal.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_apply_algebraic_rules(nir_shader* shader);

// For after the optimisation loop: forms what suits the target (fused, subtracting and replicating opcodes), which
// the main rules would take apart again.
bool nir_apply_late_algebraic_rules(nir_shader* shader);

}  // namespace brelind
