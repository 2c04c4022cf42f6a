// The accumulation buffer of the compatibility profile. Its operations all run on the CPU, in gl/main
// (main/pixels/accum.h).
#pragma once

#include "gl/records/state/matrix.h"

namespace brelind {

struct accum_state {
  vec4f clear_color{};
};

}  // namespace brelind
