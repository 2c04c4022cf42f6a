// Binding texture objects to units, and updating the derived texture state.
// The record is in gl/records/textures/texture_state.h.
#pragma once

#include "gl/records/textures/texture_state.h"

namespace brelind {

void bind_texture_object_to_unit(gl_context& ctx, unsigned unit, gl_texture_object& texture);

// Steps of update_state. Each returns the further STATE_* changes that it has caused.
uint32_t refresh_texture_matrix_mask(gl_context& ctx);
uint32_t update_texture_state(gl_context& ctx);

}  // namespace brelind
