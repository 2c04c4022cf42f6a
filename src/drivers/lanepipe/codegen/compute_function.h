// Generates the lp_cs_jit_function of a variant, which runs a workgroup as subgroups of one vector each.
#pragma once

#include "drivers/lanepipe/codegen/compute_variant.h"

namespace brelind {

inline constexpr char LP_CS_ENTRY[] = "cs_variant";

// Whether the subgroups of a workgroup run interleaved, each on a coroutine of its own, so that they meet at its
// barriers. Each then has a scratch area of its own.
bool lp_cs_subgroups_interleave(const nir_shader& shader);

void lp_generate_compute(jit_module_state& state, const nir_shader& shader, const lp_resource_keys& keys);

}  // namespace brelind
