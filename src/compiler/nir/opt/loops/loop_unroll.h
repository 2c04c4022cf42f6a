// Unrolls loops, within the limits of the compiler options.
#pragma once

#include <cstdint>

namespace brelind {

struct nir_shader;

bool nir_opt_loop_unroll(nir_shader* shader);
// The same, adding to `blocks_analysed` the blocks read to analyse loops again within the run.
bool nir_opt_loop_unroll_counting(nir_shader* shader, uint64_t& blocks_analysed);

}  // namespace brelind
