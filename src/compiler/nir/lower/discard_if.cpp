/*
 * Turns a conditional demote or terminate whose option bit is set into an if whose body holds the
 * unconditional form.
 */
#include "compiler/nir/lower/discard_if.h"

#include "compiler/nir/core/pass.h"

namespace brelind {

bool nir_lower_discard_if(nir_shader* shader, nir_lower_discard_if_options options) {
  // The callback inserts an if, which splits the block, so no metadata is preserved.
  return nir_run_intrinsic_pass(shader, nir_metadata_none, [&](nir_builder& b, nir_intrinsic_instr& instr) {
    const bool demotes = instr.intrinsic == nir_intrinsic_demote_if;
    if ((!demotes && instr.intrinsic != nir_intrinsic_terminate_if) ||
        !(options & (demotes ? nir_lower_demote_if_to_branch : nir_lower_terminate_if_to_branch)))
      return false;
    b.if_then(instr.src[0].ssa, [&] { b.intrinsic(demotes ? nir_intrinsic_demote : nir_intrinsic_terminate); });
    nir_instr_remove(&instr);
    return true;
  });
}

}  // namespace brelind
