// Removes the phis that carry only one value.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_remove_phis(nir_shader* shader);

}  // namespace brelind
