// Makes the shader work on temporary copies of its inputs and outputs, which are then each read or written once.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// False, with nothing done, unless the stage is vertex, tessellation evaluation, geometry or fragment.
bool nir_lower_io_to_temporaries(nir_shader* shader, nir_function_impl* entry, bool outputs, bool inputs);

}  // namespace brelind
