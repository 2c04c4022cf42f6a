// Takes copy_deref apart: into copies of vectors and scalars, or all the way into loads and stores.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

// Arrays and matrices become wildcard steps; structures are copied member by member.
bool nir_split_var_copies(nir_shader* shader);

// The same for one copy, which is removed; false when it already copies a vector or scalar.
bool nir_split_copy_deref_instr(nir_builder& b, nir_intrinsic_instr* copy);

bool nir_lower_var_copies(nir_shader* shader);
// Builds the loads and stores just before the copy, which stays.
void nir_lower_copy_deref_instr(nir_builder& b, nir_intrinsic_instr* copy);

}  // namespace brelind
