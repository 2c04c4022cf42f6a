// Recomputes the usage masks and counts of a shader's shader_info from its variables and instructions.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Looks at `entry` and at all that it calls.
void nir_shader_gather_info(nir_shader* shader, nir_function_impl* entry);

bool nir_intrinsic_writes_external_memory(const nir_intrinsic_instr* instr);
bool nir_src_is_local_invocation_index(const nir_shader* shader, nir_def* value);

}  // namespace brelind
