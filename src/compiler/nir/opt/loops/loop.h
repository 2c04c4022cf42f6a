// Simplifies the jumps and exits of loops.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_loop(nir_shader* shader);

}  // namespace brelind
