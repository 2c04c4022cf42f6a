// The intrinsics that read system values.
#pragma once

#include "pipe/brelvm/shader/context.h"

namespace brelind {

// Whether the intrinsic reads a system value that all lanes of a vector share.
bool brelvm_is_uniform_system_value(nir_intrinsic_op op);

brelvm_emitted brelvm_emit_system_value(brelvm_nir_context& ctx, const nir_intrinsic_instr& instr);

}  // namespace brelind
