// The part of loop analysis that works out how often a loop runs.
#pragma once

#include "compiler/nir/analysis/loop_analysis.h"

namespace brelind {

// Needs the loop's exits and induction variables; fills in the counts of its info and the flags of its exits.
void nir_loop_find_trip_counts(nir_loop& loop, const nir_shader& shader);

// The length of the innermost array, matrix or vector of the chain that an induction variable indexes, or 0.
unsigned nir_array_length_via_induction(const nir_loop_info& info, const nir_deref_instr* deref);

// Calls `visit` for each deref that a load, store or copy in the loop goes through.
void nir_foreach_accessed_deref(const nir_loop& loop, function_ref<void(const nir_deref_instr*)> visit);

}  // namespace brelind
