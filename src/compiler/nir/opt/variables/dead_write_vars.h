// Removes the writes to variables that are overwritten before they are read.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_dead_write_vars(nir_shader* shader);

}  // namespace brelind
