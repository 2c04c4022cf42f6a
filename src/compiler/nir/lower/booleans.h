// Replaces one-bit Booleans by 32-bit masks, or by the floats 0 and 1.
#pragma once

namespace brelind {

struct nir_shader;

bool nir_lower_bool_to_int32(nir_shader* shader);
// `has_fcsel_ne`: the target has fcsel.
bool nir_lower_bool_to_float(nir_shader* shader, bool has_fcsel_ne);

}  // namespace brelind
