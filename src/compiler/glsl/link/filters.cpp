/*
 * Holds rules without state on variables, types and constants. Only `link_remove_dead_varyings`
 * changes a shader, by running the NIR pass with the varying filter. A filter that returns true
 * merely permits the removal; the pass finds out whether the variable is dead.
 */
#include "compiler/glsl/link/filters.h"

#include <cstring>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/types/shader_slots.h"

namespace brelind {

bool link_removable_varying_filter(const nir_variable& var, bool separate_shader) {
  // The outer interface of a separable program is active whether the program uses it or not: the program of the
  // neighbouring stage in a pipeline meets it there.
  if (var.data.always_active_io) return false;
  return !separate_shader || var.data.location < VARYING_SLOT_VAR0;
}

void link_remove_dead_varyings(nir_shader* shader) {
  const bool separate = shader->info.separate_shader;
  nir_pass(shader, nir_remove_dead_variables, nir_var_shader_in | nir_var_shader_out,
           [separate](const nir_variable& var) { return link_removable_varying_filter(var, separate); });
}

bool link_removable_uniform_filter(const nir_variable& var) {
  if ((var.data.mode & (nir_var_mem_ubo | nir_var_mem_ssbo)) && var.interface_type &&
      var.interface_type->interface_packing != GLSL_INTERFACE_PACKING_PACKED)
    return false;
  if (glsl_type_strip_arrays(var.type)->is_subroutine()) return false;
  // A hidden uniform may go even with an initialiser, as `check_global_declarations` does not
  // match it by name with other shaders.
  return !var.constant_initializer || var.data.declaration_mode == nir_var_hidden;
}

glsl_size_align shared_memory_type_layout(const glsl_type* type) {
  unsigned component = 4;
  if (type->is_boolean())
    component = 4;
  else if (type->is_handle() || type->is_64bit())
    component = 8;
  else if (type->bit_size() == 16 || type->bit_size() == 8)
    component = type->bit_size() / 8;
  const unsigned size = component * type->components();
  // Three 32-bit components give size 12 and alignment 16, three 16-bit ones size 6 and alignment
  // 8, and two 64-bit ones 16 for both.
  return {size, type->components() == 3 ? 4 * component : size};
}

// Neither pointer may be null. Values are compared as bytes, so 0.0 and -0.0 differ. Element
// counts are compared first, so the recursion stays within both lists.
bool link_constant_initializers_equal(const nir_constant* a, const nir_constant* b) {
  if (std::memcmp(a->values, b->values, sizeof(a->values)) != 0 || a->is_null_constant != b->is_null_constant ||
      a->elements.size() != b->elements.size())
    return false;
  bool equal = true;
  for (size_t i = 0; i < a->elements.size(); i++)
    equal &= link_constant_initializers_equal(a->elements[i], b->elements[i]);
  return equal;
}

}  // namespace brelind
