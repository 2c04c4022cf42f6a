// The border colour of a lookup, limited to what a texel of the format could hold.
#pragma once

#include "pipe/brelvm/sample/context.h"

namespace brelind {

// `texel` with the border colour in the lanes that are `outside`. Components that the format lacks keep their constant.
jit_vec4 brelvm_apply_border_color(const sample_context& context, const jit_vec4& texel, const jit_value& outside);

}  // namespace brelind
