// How many vertices the primitives of each type take, which every consumer that cuts draws apart agrees on.
#pragma once

#include "compiler/types/primitive.h"

namespace brelind {

// The vertices of the first primitive, and those that each further one adds.
struct prim_steps {
  unsigned first, increment;

  // Without an incomplete last primitive.
  constexpr unsigned trim(unsigned count) const { return count < first ? 0 : count - (count - first) % increment; }
};

constexpr prim_steps split_prim_counts(vorl_prim prim, unsigned vertices_per_patch = 1) {
  constexpr uint8_t increments[VORL_PRIM_PATCHES] = {1, 2, 1, 1, 3, 1, 1, 4, 2, 1, 4, 1, 6, 2};
  if (prim >= VORL_PRIM_PATCHES) return {vertices_per_patch, vertices_per_patch};
  return {vertices_per_prim(prim), increments[prim]};
}

}  // namespace brelind
