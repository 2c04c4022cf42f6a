// Removes variables that no deref names, and temporaries and shared variables that are only written.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// The filter, if there is one, says which variables may go.
bool nir_remove_dead_variables(nir_shader* shader, nir_variable_mode modes,
                               function_ref<bool(const nir_variable&)> may_remove = nullptr);

}  // namespace brelind
