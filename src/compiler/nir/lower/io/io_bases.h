// Tidies lowered inputs and outputs: constant offsets, dense bases, and what transform feedback captures.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

bool nir_io_fold_const_offset_into_base(nir_shader* shader, nir_variable_mode modes);

// Numbers the entry point's slots in use from 0, in order of location, and sets num_inputs and num_outputs.
bool nir_recompute_io_bases(nir_shader* shader, nir_variable_mode modes);

// Copies the shader's transform-feedback description into its output stores.
bool nir_io_attach_xfb_info(nir_shader* shader);

}  // namespace brelind
