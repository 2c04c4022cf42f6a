// Replaces the vector packing opcodes that the compiler options do not keep by their split forms and by shifts.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_lower_pack(nir_shader* shader);

}  // namespace brelind
