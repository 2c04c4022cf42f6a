/*
 * Replaces each constant of several components by one scalar constant per component, gathered into
 * a vector again for the existing uses.
 */
#include "compiler/nir/lower/alu/scalar_constants.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

bool nir_lower_load_const_to_scalar(nir_shader* shader) {
  return nir_run_instruction_pass<nir_load_const_instr>(
      shader, nir_metadata_control_flow, [](nir_builder& b, nir_load_const_instr& constant) {
        // Already scalar, so no change is reported.
        if (constant.value.size() == 1) return false;
        auto scalar = [&](unsigned i) { return b.imm({constant.value[i]}, constant.def.bit_size); };
        nir_def_replace(&constant.def, nir_build_components(b, constant.value.size(), scalar));
        return true;
      });
}

}  // namespace brelind
