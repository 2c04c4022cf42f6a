// Merges runs of adjacent barriers, and weakens barriers to what the shader needs.
#pragma once

#include "compiler/nir/core/instr.h"
#include "util/function_ref.h"

namespace brelind {

// Folds the later barrier into the earlier one, or returns false to keep both.
using nir_barrier_merge = function_ref<bool(nir_intrinsic_instr& earlier, nir_intrinsic_instr& later)>;

// By default any two merge, into one that is as strong as both.
bool nir_opt_combine_barriers(nir_shader* shader, nir_barrier_merge merge = nullptr);

// Drops from each barrier the kinds of memory that nothing can have accessed before it.
bool nir_opt_barrier_memory_modes(nir_shader* shader);

}  // namespace brelind
