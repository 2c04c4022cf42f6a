// Combines ALU instructions that work on different components of the same values.
#pragma once

#include "compiler/nir/core/instr.h"
#include "util/function_ref.h"

namespace brelind {

// `width` gives the most components that an instruction may get, or 0 to leave it alone; null allows four.
bool nir_opt_vectorize_alu(nir_shader* shader, function_ref<unsigned(const nir_instr&)> width = nullptr);

}  // namespace brelind
