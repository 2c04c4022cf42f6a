// Removes control flow that cannot be reached or has no effect.
#pragma once

#include <cstdint>

namespace brelind {

struct nir_shader;

bool nir_opt_dead_cf(nir_shader* shader);
// The same, adding to `instructions_visited` the instructions read to decide which ifs and loops are dead.
bool nir_opt_dead_cf_counting(nir_shader* shader, uint64_t& instructions_visited);

}  // namespace brelind
