// Replaces phis by registers, for back ends that cannot translate them. Values that meet at a phi share a register
// wherever their lifetimes allow; all other values stay in SSA form.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// With `consider_divergence`, which needs the divergence marks, convergent and divergent values are kept apart.
bool nir_leave_ssa(nir_shader* shader, bool consider_divergence = false);

}  // namespace brelind
