// Case labels for whole families of opcodes (`case NIR_ANY_COUNT(fdot, _replicated):`), and tables that map one
// family onto another.
#pragma once

#include "compiler/nir/core/opcodes.h"

// With Booleans of every width, in every vector size, and both.
// clang-format off
#define NIR_ANY_BOOL(op) nir_op_##op: case nir_op_##op##8: case nir_op_##op##16: case nir_op_##op##32
#define NIR_ANY_COUNT(op, suffix) \
  nir_op_##op##2##suffix: case nir_op_##op##3##suffix: case nir_op_##op##4##suffix: \
  case nir_op_##op##5##suffix: case nir_op_##op##8##suffix: case nir_op_##op##16##suffix
#define NIR_ANY_REDUCTION(op) \
  NIR_ANY_COUNT(b##op, ): case NIR_ANY_COUNT(b8##op, ): case NIR_ANY_COUNT(b16##op, ): case NIR_ANY_COUNT(b32##op, )
// clang-format on

namespace brelind {

// A row of a table of opcode replacements, looked up with `std::ranges::find(table, op, &nir_opcode_pair::from)`.
struct nir_opcode_pair {
  nir_op from;
  nir_op to;
};

}  // namespace brelind

// The rows that map the 2-, 3- and 4-component forms of `from` onto those of `to`.
// clang-format off
#define NIR_PAIRS_BY_COUNT(from, to) \
  {nir_op_##from##2, nir_op_##to##2}, {nir_op_##from##3, nir_op_##to##3}, {nir_op_##from##4, nir_op_##to##4}
// clang-format on
