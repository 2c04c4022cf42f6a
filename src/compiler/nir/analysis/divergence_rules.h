// When one instruction gives a divergent result, apart from the effects of control flow.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

using nir_divergence_test = function_ref<bool(const nir_src&)>;

// Not for phis. An intrinsic that no rule names is divergent.
bool nir_instr_is_divergent(const nir_function_impl& impl, nir_instr& instr, nir_divergence_test is_divergent);

}  // namespace brelind
