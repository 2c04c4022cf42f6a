// Moves the only store to an output to the end of the entry point, in order of slots with the position last.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_move_single_output_stores_to_end(nir_shader* shader);

}  // namespace brelind
