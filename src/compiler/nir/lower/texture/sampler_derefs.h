// Replaces the texture and sampler derefs of texture instructions by indices, with a clamped offset where needed.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_sampler_derefs(nir_shader* shader);

}  // namespace brelind
