// Inserts moves until a back end may read each register where its load is used, and write it where the stored value
// is computed.
#pragma once

namespace brelind {

struct nir_shader;

void nir_trivialize_registers(nir_shader* shader);

}  // namespace brelind
