// Location order of variables: per-primitive ones last, then by location and component. Both sorts are stable.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Moves the variables of those modes to the end of the shader's list.
void nir_sort_variables_by_location(nir_shader* shader, nir_variable_mode modes);

// Takes them out of the shader.
intrusive_list<nir_variable> nir_take_sorted_variables(nir_shader* shader, nir_variable_mode modes);

}  // namespace brelind
