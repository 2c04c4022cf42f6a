// Repairs deref chains after their variables, types or blocks have changed, and rebuilds them on other roots.
#pragma once

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref.h"

namespace brelind {

bool nir_remove_unused_derefs(nir_shader* shader);
bool nir_remove_unused_derefs_impl(nir_function_impl* impl);

// Recompute every step from its variable or parent.
void nir_fixup_deref_modes(nir_shader* shader);
void nir_fixup_deref_types(nir_shader* shader);
void nir_deref_fixup_child_types(nir_deref_instr* deref);

// Give each use outside the deref's block a copy of the chain. They leave metadata to the caller; those of one
// deref take the function that holds it.
bool nir_rematerialize_derefs_in_use_blocks(nir_function_impl* impl);
bool nir_deref_rematerialize_uses(nir_deref_instr* deref, nir_function_impl* impl);
bool nir_deref_remove_or_rematerialize(nir_deref_instr* deref, nir_function_impl* impl);

// The steps of `deref`, taken from another variable.
nir_deref_instr* nir_rebuild_deref_on_var(nir_builder& b, nir_deref_instr* deref, nir_variable* var);

// The byte offset of the deref from its root.
nir_def* nir_build_deref_offset(nir_builder& b, nir_deref_instr* deref, glsl_type_size_align_func size_align);

}  // namespace brelind
