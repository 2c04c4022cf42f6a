// Loop-closed SSA form: every value that leaves a loop passes through a phi in the block after it.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// `skip_invariants` leaves out the values that are the same in every iteration; Booleans only with the second flag.
bool nir_convert_to_loop_closed_ssa(nir_shader* shader, bool skip_invariants, bool skip_bool_invariants);

// One loop, not those inside it.
void nir_convert_loop_to_loop_closed_ssa(nir_loop* loop, nir_function_impl* impl);

}  // namespace brelind
