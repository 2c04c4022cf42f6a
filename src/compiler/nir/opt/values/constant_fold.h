// Evaluates the instructions whose sources are all constant.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_constant_fold(nir_shader* shader);

}  // namespace brelind
