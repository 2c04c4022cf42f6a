// Replaces function-local variables by registers.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_lower_locals_to_regs(nir_shader* shader, unsigned bool_bit_size);

}  // namespace brelind
