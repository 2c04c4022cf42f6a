// Removes the instructions whose results nothing needs.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_dce(nir_shader* shader);

}  // namespace brelind
