// The level of detail of a lookup, and the mip levels that follow from it (OpenGL 4.5, section 8.14).
#pragma once

#include "pipe/brelvm/sample/context.h"

namespace brelind {

struct mip_selection {
  mip_level level;
  // For blending with the next level: how far, or 0 where there is none. Exists only with a linear mip filter.
  jit_value fraction;
  jit_value minified;  // exists if the image filters differ
};

mip_selection brelvm_select_mip_levels(const sample_context& context);

// The level that would be read, relative to the first, and the level of detail before its clamps.
jit_vec4 brelvm_query_lod(const sample_context& context);

}  // namespace brelind
