// What the emulations share: reads of the driver's push constants, new varyings and whole-variable access.
#pragma once

#include "compiler/nir/core/builder.h"
#include "drivers/zarn/draw/push_constants.h"

namespace brelind {

// One member of the driver's push-constant block, as 32-bit components from its element `first` on.
inline nir_def* zarn_load_push_constant(nir_builder& b, zarn_gfx_push_constant_member member, unsigned components,
                                        unsigned first = 0) {
  return b.load_push_constant_zarn(b.imm_int(member), {.components = components, .bit_size = 32, .component = first});
}

// An input or output of the emulation's own, at the first varying slot after those the shader uses.
nir_variable* zarn_create_emulation_varying(nir_shader* shader, nir_variable_mode mode, const glsl_type* type,
                                            const char* name, glsl_interp_mode interpolation);

inline nir_def* nir_load_variable(nir_builder& b, nir_variable* var) { return b.load(b.deref_var(var)); }
// A mask of 0 writes every component of the value.
inline void nir_store_variable(nir_builder& b, nir_variable* var, nir_def* value, unsigned write_mask = 0) {
  const unsigned all = (1u << value->num_components) - 1;
  b.store(b.deref_var(var), value, write_mask ? write_mask & all : all);
}

}  // namespace brelind
