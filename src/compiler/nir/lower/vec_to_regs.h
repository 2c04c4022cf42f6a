// Replaces vector constructions by masked writes to registers.
#pragma once

#include "compiler/nir/core/instr.h"
#include "util/function_ref.h"

namespace brelind {

// `may_coalesce` says whether an instruction can write those components of a register itself; null allows all.
bool nir_lower_vec_to_regs(nir_shader* shader,
                           function_ref<bool(const nir_alu_instr&, unsigned write_mask)> may_coalesce = nullptr);

}  // namespace brelind
