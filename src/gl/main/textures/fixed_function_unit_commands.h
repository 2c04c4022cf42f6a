// Packing a fixed-function texture unit's environment into a key.
// The record is in gl/records/textures/fixed_function_unit.h.
#pragma once

#include "gl/records/textures/fixed_function_unit.h"

namespace brelind {

// The combiner that the unit's environment amounts to for a texture of this base format.
packed_combine_key pack_texture_environment(const fixed_function_texture_unit& unit, GLenum base_format);

}  // namespace brelind
