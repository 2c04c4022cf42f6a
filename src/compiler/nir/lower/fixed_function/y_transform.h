// Gives a fragment shader the origin and pixel centre that it asks for, whichever way up the framebuffer is.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

struct wpos_ytransform_options {
  nir_state_token transform_state = {};  // scale and offset of y: in xy when inverting the origin, else in zw
  bool origin_upper_left_supported = false;
  bool origin_lower_left_supported = false;
  bool center_integer_supported = false;
  bool center_half_integer_supported = false;
};

// Also flips sample positions, interpolation offsets and derivatives in y.
bool nir_lower_wpos_ytransform(nir_shader* shader, const wpos_ytransform_options& options);

// Only with the compiler option flip_point_coord_y. The state holds scale and offset in xy.
bool nir_lower_pntc_ytransform(nir_shader* shader, const nir_state_token& transform_state);

}  // namespace brelind
