// Expands double-precision operations: into simpler ones, or into the functions of a software library.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// `options` are nir_doubles_lowering bits. Only lower_doubles_full_software uses the library, and needs scalars; a null
// library leaves the operations that have no sequence of their own.
bool nir_lower_doubles(nir_shader* shader, const nir_shader* library, uint32_t options);

}  // namespace brelind
