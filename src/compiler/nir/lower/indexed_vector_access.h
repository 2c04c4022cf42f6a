// Turns access to one component of a vector variable, through an array deref, into access to the whole vector.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

enum nir_vec_access_options : uint32_t {
  vec_access_const_load = 1u << 0,  // the loads include interpolations
  vec_access_indirect_load = 1u << 1,
  vec_access_const_store = 1u << 2,
  vec_access_indirect_store = 1u << 3,
  vec_access_all = (1u << 4) - 1,
};
BRELIND_ENUM_FLAGS(nir_vec_access_options);

// The filter may be null. It is given the variable, or null for a chain that starts at a cast.
bool nir_lower_indexed_vector_access(nir_shader* shader, nir_variable_mode modes,
                                     function_ref<bool(const nir_variable*)> filter, nir_vec_access_options options);

}  // namespace brelind
