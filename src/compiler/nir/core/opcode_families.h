// Case labels for whole families of opcodes: `case NIR_ANY_COUNT(fdot, _replicated):`.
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
