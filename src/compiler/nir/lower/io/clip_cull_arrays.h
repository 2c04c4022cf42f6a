// Reconciles the two arrays of clip and cull distances with the one pair of slots that they share.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Keeps both compact arrays, places the cull distances after the clip distances and records both sizes.
bool nir_merge_clip_cull_distance_slots(nir_shader* shader);

// Replaces both by one array of vec4.
bool nir_combine_clip_cull_distance_arrays(nir_shader* shader);

}  // namespace brelind
