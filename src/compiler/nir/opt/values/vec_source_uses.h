// Makes later users of the sources of a vector construction read the vector, so that both can share a register.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_move_vec_source_uses_to_vec(nir_shader* shader, bool skip_const_srcs);

}  // namespace brelind
