// Moves conversions across phis so that the phis become narrower.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_phi_precision(nir_shader* shader);

}  // namespace brelind
