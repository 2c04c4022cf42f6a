// Carries integers as floats, for targets that have no integers.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_lower_int_to_float(nir_shader* shader);

}  // namespace brelind
