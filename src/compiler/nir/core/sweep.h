// Frees what passes have left behind in a shader: removed instructions, unlinked variables and stale analyses.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Pointers to anything that was taken out of the shader dangle afterwards. Drops all metadata.
void nir_shader_sweep_memory(nir_shader* shader);

}  // namespace brelind
