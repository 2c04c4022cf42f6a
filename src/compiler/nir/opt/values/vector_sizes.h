// Sizing of vectors for the passes that narrow and widen them.
#pragma once

#include "compiler/nir/core/enums.h"

namespace brelind {

// The smallest valid size that holds so many components, which are 1 to 16.
constexpr unsigned nir_round_up_components(unsigned count) {
  while (!nir_num_components_valid(count)) count++;
  return count;
}

}  // namespace brelind
