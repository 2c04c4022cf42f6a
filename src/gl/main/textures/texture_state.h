// The context's texture units, and their fixed-function state.
// The texture objects that they bind belong to the share group.
#pragma once

#include <array>

#include "compiler/program/gl_maxima.h"
#include "compiler/program/texture_index.h"

namespace brelind {

struct gl_context;

struct fixed_function_texture_unit {
  uint16_t enabled_targets = 0;  // bit n for gl_texture_index n
  uint8_t texgen_enabled = 0;    // S, T, R and Q from the lowest bit
};

struct texture_state {
  unsigned current_unit = 0;
  bool seamless_cube_map = false;
  bool always_seamless_cube_map = false;  // OpenGL ES 3
  std::array<fixed_function_texture_unit, MAX_TEXTURE_COORD_UNITS> fixed_function_units;
};

// The share group's texture mutex. Locking also turns another context's changes into STATE_TEXTURE_OBJECT.
void lock_context_textures(gl_context& ctx);
void unlock_context_textures(gl_context& ctx);

// Steps of update_state. Each returns the further STATE_* changes that it has caused.
uint32_t refresh_texture_matrix_mask(gl_context& ctx);
uint32_t update_texture_state(gl_context& ctx);

}  // namespace brelind
