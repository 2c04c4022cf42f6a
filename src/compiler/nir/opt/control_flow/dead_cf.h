// Removes control flow that cannot be reached or has no effect.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_dead_cf(nir_shader* shader);

}  // namespace brelind
