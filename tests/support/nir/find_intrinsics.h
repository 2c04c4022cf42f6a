// The intrinsics of one kind in a shader, for tests that check what a translation or a pass left.
#pragma once

#include <vector>

#include "compiler/nir/core/shader.h"

namespace brelind {

inline std::vector<const nir_intrinsic_instr*> nir_find_intrinsics(nir_shader* shader, nir_intrinsic_op op) {
  std::vector<const nir_intrinsic_instr*> found;
  for (nir_function_impl& impl : shader->impls())
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (instr.intrinsic == op) found.push_back(&instr);
  return found;
}

}  // namespace brelind
