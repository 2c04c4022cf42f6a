// What can be known about the sign of an ALU operand, and whether it is integral, finite or a number at all.
#pragma once

#include "compiler/nir/core/instr.h"
#include "util/containers/hash_table.h"

namespace brelind {

// Each class is the set of signs that a value can have when it is not NaN.
enum nir_range_class : uint8_t {
  range_negative = 1 << 0,
  range_zero = 1 << 1,
  range_positive = 1 << 2,
  range_non_positive = range_negative | range_zero,
  range_non_negative = range_zero | range_positive,
  range_non_zero = range_negative | range_positive,
  range_unknown = range_negative | range_zero | range_positive,
};

struct nir_float_class {
  nir_range_class range = range_unknown;
  bool is_integral = false;  // no fractional part; it may still be infinite or NaN
  bool is_finite = false;
  bool is_not_nan = false;

  bool is(nir_range_class wanted) const { return !(range & ~wanted); }
};

// To be cleared whenever the shader changes, or told of each value replaced.
using nir_float_class_cache = hash_table<uint64_t, nir_float_class>;

// Of all the components that `alu` reads from a source, as the type that its opcode gives that source.
nir_float_class nir_analyze_float_class(nir_float_class_cache& cache, const nir_alu_instr* alu, unsigned src);

// Drops the answers for `replaced`, whose uses now read `replacement`, and those drawn from them: the answers for the
// users that hold one, and so on. Clearing the whole cache at each rewrite made a pass over a long chain of
// dependent values ask again about all that each one depends on.
void nir_float_class_forget(nir_float_class_cache& cache, const nir_alu_instr& replaced, const nir_def& replacement);

}  // namespace brelind
