// Peepholes on subgroup operations, the front-face flag and the sample mask.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_intrinsics(nir_shader* shader);

}  // namespace brelind
