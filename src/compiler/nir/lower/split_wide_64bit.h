// Splits 64-bit variables and phis of three or four components into pairs.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_split_wide_64bit_vectors(nir_shader* shader);

}  // namespace brelind
