/*
 * Pulls the variables of the requested modes out of the shader into a list of their own, orders
 * it, and either hands it to the caller or appends it behind the variables that stayed.
 */
#include "compiler/nir/lower/sort_variables.h"

#include <tuple>

namespace brelind {

intrusive_list<nir_variable> nir_take_sorted_variables(nir_shader* shader, nir_variable_mode modes) {
  intrusive_list<nir_variable> taken;
  for (nir_variable& var : shader->variables_of(modes)) {
    list_remove(var);
    taken.push_back(var);
  }
  auto rank = [](const nir_variable& var) {
    // Location compares as signed, so -1 sorts before 0.
    return std::tuple<bool, int, unsigned>(var.data.per_primitive, var.data.location, var.data.component);
  };
  taken.sort([&](const nir_variable& a, const nir_variable& b) { return rank(a) < rank(b); });
  return taken;
}

void nir_sort_variables_by_location(nir_shader* shader, nir_variable_mode modes) {
  intrusive_list<nir_variable> sorted = nir_take_sorted_variables(shader, modes);
  shader->variables.splice_back(sorted);
}

}  // namespace brelind
