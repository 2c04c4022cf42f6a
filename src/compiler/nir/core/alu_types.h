// Infers which values are used as floats and which as integers. SSA values have no type of their own, so the
// types that typed operations give are carried through moves, vectors, selections and phis.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// By value index; a value can be in both sets or in neither.
struct nir_value_types {
  dynamic_bitset floats;
  dynamic_bitset ints;
};

nir_value_types nir_collect_alu_types(const nir_function_impl* impl);

}  // namespace brelind
