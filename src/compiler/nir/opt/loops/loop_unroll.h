// Unrolls loops, within the limits of the compiler options. A run unrolls at most one loop of each list, and only loops
// that nothing within changed in that run, so that a nest goes from the inside out, a level in each run: callers run
// the pass until it makes no progress.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_loop_unroll(nir_shader* shader);

}  // namespace brelind
