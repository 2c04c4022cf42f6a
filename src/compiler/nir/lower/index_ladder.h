// Binary searches over an index that is known only at run time. An index out of range acts as the nearest end.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

// values[index], as a tree of bcsel.
nir_def* nir_build_select_ladder(nir_builder& b, std::span<nir_def* const> values, nir_def* index);

// A tree of ifs that runs the code of `build_case(i)` for the i in [start, end) that equals the index. If the cases
// give values, returns their phi; otherwise they return null.
nir_def* nir_build_if_ladder(nir_builder& b, nir_def* index, unsigned start, unsigned end,
                             function_ref<nir_def*(unsigned)> build_case);

}  // namespace brelind
