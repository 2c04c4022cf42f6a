// From a texture coordinate to texel numbers under a wrap mode (OpenGL 4.5, section 8.14.2).
// Unless the mode can reach the border, the results lie inside the level even for infinities and NaNs.
#pragma once

#include "pipe/brelvm/core/module.h"
#include "pipe/interface/enums.h"

namespace brelind {

struct wrap_axis {
  pipe_tex_wrap mode;
  bool normalized;
  bool power_of_two;
  jit_value size;    // integers
  jit_value offset;  // integers; may not exist
};

struct texel_pair {
  jit_value first, second;
  jit_value weight;  // of the second
};

jit_value brelvm_wrap_nearest(const wrap_axis& axis, const jit_value& coordinate);
// A gather tells the two texels apart even where a filter would give one of them no weight.
texel_pair brelvm_wrap_linear(const wrap_axis& axis, const jit_value& coordinate, bool is_gather);

}  // namespace brelind
