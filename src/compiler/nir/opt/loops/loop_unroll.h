// Unrolls loops, within the limits of the compiler options.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_loop_unroll(nir_shader* shader);

}  // namespace brelind
