// The accumulation buffer of the compatibility profile.
// Its operations all run on the CPU.
#pragma once

#include "gl/records/state/matrix.h"

namespace brelind {

struct gl_context;

struct accum_state {
  vec4f clear_color{};
};

// Within the draw framebuffer's bounds.
void clear_accum_buffer(gl_context& ctx);

}  // namespace brelind
