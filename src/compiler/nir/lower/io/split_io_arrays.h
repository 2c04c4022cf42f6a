// Splits input and output arrays and matrices into one variable per element, each at its own location, so that
// later passes can drop the elements that nothing reads.
#pragma once

namespace brelind {

struct nir_shader;

// Outputs always, inputs unless `outputs_only`. A variable that some access indexes with a value that is not a
// constant is left whole. Always returns true.
bool nir_split_io_arrays_to_elements(nir_shader* shader, bool outputs_only);

}  // namespace brelind
