// The part of nir_opt_if that changes values and leaves control flow alone.
#pragma once

#include "compiler/nir/core/shader.h"
#include "compiler/nir/opt/control_flow/if.h"

namespace brelind {

// Needs block indices and dominance, and keeps them.
bool nir_opt_if_propagate_values(nir_function_impl& impl, nir_opt_if_options options);

// Whether the instruction selects between phis of its own block by a phi of constants; if `allow_one_other`, one of
// the two values need not be a phi.
bool nir_is_header_select(const nir_alu_instr* alu, bool allow_one_other);

}  // namespace brelind
