// Drops the components of values that nothing reads.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_shrink_vectors(nir_shader* shader, bool shrink_start);

}  // namespace brelind
