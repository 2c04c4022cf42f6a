/*
 * Halves the range in nested ifs, so that 4 cases cost 2 signed comparisons on each path; an index
 * of -1 ends in case 0.
 */
#include "compiler/nir/lower/index_ladder.h"

namespace brelind {

nir_def* nir_build_if_ladder(nir_builder& b, nir_def* index, unsigned start, unsigned end,
                             function_ref<nir_def*(unsigned)> build_case) {
  // The range must not be empty, or this end is missed.
  if (end == start + 1) return build_case(start);
  const unsigned middle = start + (end - start) / 2;
  nir_def *low, *high;
  b.if_else(
      b.ilt(index, middle), [&] { low = nir_build_if_ladder(b, index, start, middle, build_case); },
      [&] { high = nir_build_if_ladder(b, index, middle, end, build_case); });
  return low ? nir_build_if_phi(b, low, high) : nullptr;
}

}  // namespace brelind
