// What glGetInternalformat* writes for one property: the values, which the driver or the GL's defaults supply.
#pragma once

#include <array>

#include "khronos/gl.h"

namespace brelind {

// No answer is longer.
using internal_format_answer = std::array<GLint, 16>;

}  // namespace brelind
