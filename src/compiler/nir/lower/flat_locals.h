// Sees a function-local variable as a few flat arrays of vectors, one for each path through its structure members,
// for the passes that move such variables to other storage.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

struct nir_flat_element {
  unsigned array;  // numbered from 0 in order of first access, in each body
  const nir_variable* var;
  const glsl_type* type;  // a vector or scalar
  unsigned array_length;
  uint32_t base = 0;  // the element is base + indirect
  nir_def* indirect = nullptr;
};

struct nir_flat_storage {
  function_ref<bool(const glsl_type* element_type)> accepts;  // null: all
  function_ref<nir_def*(nir_builder&, const nir_flat_element&)> load;
  function_ref<void(nir_builder&, const nir_flat_element&, nir_def* value, unsigned write_mask)> store;
};

// Replaces the load_deref and store_deref of local variables, those of single components included.
bool nir_redirect_local_accesses(nir_function_impl& impl, const nir_flat_storage& storage);

}  // namespace brelind
