// Where the user-defined inputs and outputs of a stage begin: generic vertex attributes, colour outputs, generic
// varyings or per-patch varyings. The API counts their locations from there.
#pragma once

#include "compiler/nir/core/variable.h"
#include "compiler/types/shader_enums.h"
#include "compiler/types/shader_slots.h"

namespace brelind {

constexpr int varying_generic_slot_base(const nir_variable& var, gl_shader_stage stage) {
  if (var.data.patch) return int(VARYING_SLOT_PATCH0);
  if (var.data.mode == nir_var_shader_out)
    return stage == VORL_SHADER_FRAGMENT ? int(FRAG_RESULT_DATA0) : int(VARYING_SLOT_VAR0);
  return stage == VORL_SHADER_VERTEX ? int(VERT_ATTRIB_GENERIC0) : int(VARYING_SLOT_VAR0);
}

constexpr int varying_generic_slot_index(const nir_variable& var, gl_shader_stage stage) {
  return var.data.location - varying_generic_slot_base(var, stage);
}

}  // namespace brelind
