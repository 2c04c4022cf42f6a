// Specialises a shader on the few words of uniform buffer 0 that decide its control flow.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Sets `inlinable_uniform_dw_offsets` and `num_inlinable_uniforms` in the shader's info.
void nir_collect_inlinable_uniform_offsets(nir_shader* shader);

// Replaces loads of the word at dword_offsets[i] by values[i].
bool nir_inline_uniform_values(nir_shader* shader, std::span<const uint32_t> values,
                               std::span<const uint16_t> dword_offsets);

}  // namespace brelind
