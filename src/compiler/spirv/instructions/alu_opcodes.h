// The NIR opcode of each SPIR-V ALU opcode that has one, shared by the ALU instructions and the folding of
// OpSpecConstantOp.
#pragma once

#include "compiler/nir/core/opcodes.h"
#include "compiler/spirv/module/state.h"

namespace brelind {

struct vtn_alu_mapping {
  nir_op op;
  bool swap;   // the first two operands are exchanged
  bool exact;  // the instruction must be exact
};

// The kinds of a conversion's source and result; null for an opcode that converts nothing. The saturating
// conversions have no plain NIR opcode.
struct vtn_conversion_kinds {
  spv_op opcode;
  nir_alu_type source, result;
  bool saturating;
};
const vtn_conversion_kinds* vtn_conversion_kinds_of(spv_op opcode);

// Fails for an opcode that has no NIR equivalent. Conversions are chosen from the bit sizes of source and result.
vtn_alu_mapping vtn_spirv_op_to_nir_alu_op(spirv_translation_state& b, spv_op opcode, unsigned src_bit_size,
                                           unsigned dst_bit_size);

}  // namespace brelind
