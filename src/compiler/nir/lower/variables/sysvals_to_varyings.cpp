/*
 * Retargets the selected system-value variables in place, giving each the input mode and its
 * matching varying slot, and then brings the derefs into line.
 */
#include "compiler/nir/lower/variables/sysvals_to_varyings.h"

#include "compiler/nir/core/deref_fixup.h"

namespace brelind {

bool nir_lower_sysvals_to_varyings(nir_shader* shader, const sysvals_to_varyings_options& options) {
  const struct {
    bool wanted;
    int system_value;
    int slot;
  } moves[] = {{options.frag_coord, SYSTEM_VALUE_FRAG_COORD, VARYING_SLOT_POS},
               {options.front_face, SYSTEM_VALUE_FRONT_FACE, VARYING_SLOT_FACE},
               {options.point_coord, SYSTEM_VALUE_POINT_COORD, VARYING_SLOT_PNTC}};
  bool progress = false;
  for (const auto& move : moves) {
    for (nir_variable& var : shader->variables_of(nir_var_system_value)) {
      if (!move.wanted || var.data.location != move.system_value) continue;
      var.data.mode = nir_var_shader_in;
      var.data.location = move.slot;
      progress = true;
    }
  }
  // Derefs record a mode of their own, which would still say system value after the variable has
  // changed.
  if (progress) nir_fixup_deref_modes(shader);
  return progress;
}

}  // namespace brelind
