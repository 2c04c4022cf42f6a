// Puts fixed-function and link-time values into the vertex-processing stages. These passes work on lowered IO.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Overrides the point size with the state's x, clamped to its y and z.
bool nir_lower_point_size_to_state_value(nir_shader* shader, const nir_state_token& state);

bool nir_lower_passthrough_edgeflags(nir_shader* shader);

// The patch's vertex count becomes `count`; if that is 0, it is read from `state`, which may be null.
bool nir_lower_patch_vertices(nir_shader* shader, unsigned count, const nir_state_token* state = nullptr);

}  // namespace brelind
