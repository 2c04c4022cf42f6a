// Moves the continue construct of every loop into its body.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_lower_continue_constructs(nir_shader* shader);

}  // namespace brelind
