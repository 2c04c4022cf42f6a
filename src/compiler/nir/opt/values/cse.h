// Replaces an instruction by an equal one that dominates it.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_cse(nir_shader* shader);

}  // namespace brelind
