// NIR's arithmetic, one component at a time. Scalar operands give a scalar, so work that all lanes share is done once.
#pragma once

#include "compiler/nir/core/opcodes.h"
#include "pipe/brelvm/arith/arithmetic.h"

namespace brelind {

// The operands may be of any type of the right width. The result does not exist for an opcode without a translation.
// With BRELVM_NAN_SECOND, the second operand of fmin or fmax is known to be a number.
jit_value brelvm_nir_emit_alu_op(nir_op op, jit_list<jit_value> operands, unsigned result_bits,
                                 brelvm_nan_mode nan_mode = BRELVM_NAN_OTHER);

// Rounds to the nearest half where the CPU can, and else toward zero.
jit_value brelvm_narrow_to_half(const jit_value& value);

// An unsigned integer of twice the width.
jit_value brelvm_join_halves(const jit_value& low, const jit_value& high);

}  // namespace brelind
