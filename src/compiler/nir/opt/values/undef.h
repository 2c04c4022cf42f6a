// Simplifies the instructions that read undefined values.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_opt_undef(nir_shader* shader);

}  // namespace brelind
