// Turns an if that only discards into a conditional discard.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_conditional_discard(nir_shader* shader);

}  // namespace brelind
