// Turns depth comparisons into plain sampling, and retypes the samplers to match.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Bit n of the mask stands for texture index n.
bool nir_remove_shadow_compare(nir_shader* shader, uint32_t unit_mask);

}  // namespace brelind
