// Generates the lp_cs_jit_function of a variant, which runs a workgroup as subgroups of one vector each.
#pragma once

#include "drivers/lanepipe/codegen/compute_variant.h"

namespace brelind {

inline constexpr char LP_CS_ENTRY[] = "cs_variant";

void lp_generate_compute(jit_module_state& state, const nir_shader& shader, const lp_resource_keys& keys);

}  // namespace brelind
