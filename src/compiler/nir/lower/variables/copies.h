// Takes copy_deref apart: into copies of vectors and scalars, or all the way into loads and stores.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

// Arrays and matrices become wildcard steps; structures are copied member by member.
bool nir_split_var_copies(nir_shader* shader);

// The same for one copy, which is removed; false when it already copies a vector or scalar.
bool nir_split_copy_deref_instr(nir_builder& b, nir_intrinsic_instr* copy);

bool nir_lower_var_copies(nir_shader* shader);

// Copies a whole value at the cursor with loads and stores of its vectors and scalars, member by member and
// element by element (constant indices). Both derefs have the same type.
void nir_copy_deref_recursive(nir_builder& b, nir_deref_instr* dest, nir_deref_instr* src);
// Builds the loads and stores just before the copy, which stays.
void nir_lower_copy_deref_instr(nir_builder& b, nir_intrinsic_instr* copy);

}  // namespace brelind
