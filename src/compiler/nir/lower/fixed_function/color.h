// Fixed-function colour state as shader code. These passes work on lowered IO.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// With `alpha_to_one` the value tested is 1.
bool nir_lower_alpha_test(nir_shader* shader, compare_func func, bool alpha_to_one, const nir_state_token& reference);

bool nir_lower_clamp_color_outputs(nir_shader* shader);

// Colours that have no interpolation qualifier become flat.
bool nir_lower_flatshade_color_inputs(nir_shader* shader);

// The facing comes from load_front_face, or else from an input.
bool nir_lower_two_sided_color(nir_shader* shader, bool face_is_sysval);

}  // namespace brelind
