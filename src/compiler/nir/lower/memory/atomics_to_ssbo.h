// Keeps atomic counters in storage buffers, which follow the shader's own in order of binding.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Unless `offset_state` is 0, the state {offset_state, binding} gives a byte offset to add for each binding.
bool nir_lower_atomic_counters_to_ssbo(nir_shader* shader, int16_t offset_state);

}  // namespace brelind
