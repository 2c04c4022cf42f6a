// The texture targets as small numbers, for arrays and masks.
#pragma once

#include <cstdint>

namespace brelind {

// When several targets of a fixed-function unit are enabled, the lowest index wins.
enum gl_texture_index : uint8_t {
  TEXTURE_2D_MULTISAMPLE_INDEX,
  TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX,
  TEXTURE_CUBE_ARRAY_INDEX,
  TEXTURE_BUFFER_INDEX,
  TEXTURE_2D_ARRAY_INDEX,
  TEXTURE_1D_ARRAY_INDEX,
  TEXTURE_EXTERNAL_INDEX,
  TEXTURE_CUBE_INDEX,
  TEXTURE_3D_INDEX,
  TEXTURE_RECT_INDEX,
  TEXTURE_2D_INDEX,
  TEXTURE_1D_INDEX,
  NUM_TEXTURE_TARGETS,
};

}  // namespace brelind
