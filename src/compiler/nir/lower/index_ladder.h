// A binary search of code over an index that is known only at run time (nir_build_indexed_select is the one of
// values). An index out of range acts as the nearest end.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

// A tree of ifs that runs the code of `build_case(i)` for the i in [start, end) that equals the index. If the cases
// give values, returns their phi; otherwise they return null.
nir_def* nir_build_if_ladder(nir_builder& b, nir_def* index, unsigned start, unsigned end,
                             function_ref<nir_def*(unsigned)> build_case);

}  // namespace brelind
