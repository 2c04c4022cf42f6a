// Replaces access through a run-time array index by a binary search over constant indices.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Compact arrays are lowered whatever the modes. The limit is on the product of the indirectly indexed lengths.
bool nir_lower_indirect_derefs(nir_shader* shader, nir_variable_mode modes, uint32_t max_lower_array_len = UINT32_MAX);

// The uniforms that `is_selected` accepts.
bool nir_lower_indirect_var_derefs(nir_shader* shader, function_ref<bool(const nir_variable&)> is_selected);

}  // namespace brelind
