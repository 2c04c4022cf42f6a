/*
 * Notes for each global temporary the one function whose derefs name it, then moves the variable
 * into that function's locals. Temporaries with no deref or with several users stay global. Derefs
 * keep their old mode until the final fixup.
 */
#include "compiler/nir/lower/variables/globals_to_local.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/metadata.h"
#include "util/containers/hash_table.h"

namespace brelind {

bool nir_lower_global_vars_to_local(nir_shader* shader) {
  hash_table<const nir_variable*, nir_function_impl*> only_user;  // null once there are several
  for (nir_function_impl& impl : shader->impls())
    for (const nir_deref_instr& deref : impl.each<nir_deref_instr>()) {
      if (deref.deref_type != nir_deref_type_var || deref.var->data.mode != nir_var_shader_temp) continue;
      // The first sighting finds the default &impl and records it; a second function records null,
      // which no later one can replace.
      only_user.insert(deref.var, only_user.search_data(deref.var, &impl) == &impl ? &impl : nullptr);
    }

  bool progress = false;
  for (nir_variable& var : shader->variables_of(nir_var_shader_temp)) {
    nir_function_impl* impl = only_user.search_data(&var);
    if (!impl) continue;
    list_remove(var);
    var.data.mode = nir_var_function_temp;
    impl->locals.push_back(var);
    progress = nir_progress(true, impl, nir_metadata_control_flow | nir_metadata_live_defs);
  }
  if (progress) nir_fixup_deref_modes(shader);
  return progress;
}

}  // namespace brelind
