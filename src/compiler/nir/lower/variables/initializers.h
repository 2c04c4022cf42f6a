// Turns the initialisers of variables into stores at the start of their function, or of the entry point.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Of `modes`, only temporaries, outputs and system values count.
bool nir_lower_variable_initializers(nir_shader* shader, nir_variable_mode modes);

}  // namespace brelind
