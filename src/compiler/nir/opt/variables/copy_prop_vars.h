// Forwards the values stored or copied to variables to later loads.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_copy_prop_vars(nir_shader* shader);

}  // namespace brelind
