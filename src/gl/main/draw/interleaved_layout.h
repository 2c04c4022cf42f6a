// The vertex layouts of glInterleavedArrays.
// Each has its texture coordinates first, then the colour, the normal and the position.
#pragma once

#include <optional>

#include "khronos/gl.h"

namespace brelind {

// An absent part has no components. Offsets and the stride are in bytes.
struct interleaved_layout {
  int texcoord_components, color_components, normal_components, vertex_components;
  GLenum color_type;
  int color_offset, normal_offset, vertex_offset;
  int default_stride;
};

std::optional<interleaved_layout> get_interleaved_layout(GLenum format);

}  // namespace brelind
