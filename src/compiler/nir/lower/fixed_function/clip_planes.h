// User clip planes as clip distances. Bit n of a mask enables plane n.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// `planes` is the state of each of the eight planes; when empty they are read with load_user_clip_plane.
// `use_array` asks for one compact array rather than two vec4 outputs. A shader that writes distances is left alone.
bool nir_lower_clip_planes_vs(nir_shader* shader, unsigned enabled, bool use_vars, bool use_array,
                              std::span<const nir_state_token> planes);
bool nir_lower_clip_planes_gs(nir_shader* shader, unsigned enabled, bool use_array,
                              std::span<const nir_state_token> planes);

// Zeroes the distances of disabled planes, in lowered IO.
bool nir_lower_clip_disable(nir_shader* shader, unsigned enabled);

}  // namespace brelind
