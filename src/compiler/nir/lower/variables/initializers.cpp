/*
 * Writes initial values explicitly where a function starts. store_constant recurses down to
 * vectors and scalars and emits a store for each; lower_list goes through a variable list and
 * clears the initialisers it has used. Global variables are handled in the entry point, locals in
 * their own function.
 */
#include "compiler/nir/lower/variables/initializers.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

void store_constant(nir_builder& b, nir_deref_instr* deref, const nir_constant& constant) {
  const glsl_type* type = deref->type;
  if (type->is_cmat()) {
    // Every element of a cooperative matrix constant has the one value.
    b.cmat_construct(&deref->def, b.imm({constant.values[0]}, nir_value_bit_size(glsl_cmat_element_type(type))));
    return;
  }
  if (glsl_type_is_vector_or_scalar(type)) {
    b.store(deref, b.imm({constant.values, type->vector_elements}, nir_value_bit_size(type)));
    return;
  }
  // A constant that is all zero may have no elements; it then stands for each of them.
  for (unsigned i = 0; i < glsl_type_length_of(type); i++)
    store_constant(b, type->is_struct_or_interface() ? b.deref_struct(deref, i) : b.deref_array(deref, i),
                   constant.elements.empty() ? constant : *constant.elements[i]);
}

bool lower_list(nir_function_impl& impl, const intrusive_list<nir_variable>& variables, nir_variable_mode modes) {
  nir_builder b(nir_before_impl(&impl));
  bool progress = false;
  for (nir_variable& var : nir_variable_range(variables.first(), modes)) {
    // Taking the initialiser away as it is used keeps a second run from storing it again. A
    // pointer initialiser stores the address of the variable it names.
    if (var.constant_initializer)
      store_constant(b, b.deref_var(&var), *std::exchange(var.constant_initializer, nullptr));
    else if (var.pointer_initializer)
      b.store(&var, &b.deref_var(std::exchange(var.pointer_initializer, nullptr))->def);
    else
      continue;
    progress = true;
  }
  return progress;
}

}  // namespace

bool nir_lower_variable_initializers(nir_shader* shader, nir_variable_mode modes) {
  const nir_variable_mode global_modes = modes & (nir_var_shader_temp | nir_var_shader_out | nir_var_system_value);
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    const bool globals = impl.function->is_entrypoint && lower_list(impl, shader->variables, global_modes);
    // The call stands to the left of ||, so that locals are lowered even if globals made progress.
    return lower_list(impl, impl.locals, modes & nir_var_function_temp) || globals;
  });
}

}  // namespace brelind
