// The comparison that the alpha, depth, stencil and shadow tests share.
#pragma once

#include "pipe/interface/enums.h"

namespace brelind {

// Values that have no order differ, and pass no other test but PIPE_FUNC_ALWAYS.
template <class Value>
constexpr bool passes(pipe_compare_func func, Value reference, Value stored) {
  if (reference < stored) return func & PIPE_FUNC_LESS;
  if (reference == stored) return func & PIPE_FUNC_EQUAL;
  if (reference > stored) return func & PIPE_FUNC_GREATER;
  return func == PIPE_FUNC_NOTEQUAL || func == PIPE_FUNC_ALWAYS;
}

}  // namespace brelind
