// The constant instructions of the types, constants and variables section: literal, composite and null constants,
// and specialization constants with the caller's values, OpSpecConstantOp folded at translation time.
#pragma once

#include "compiler/spirv/module/state.h"

namespace brelind {

void vtn_handle_constant(spirv_translation_state& b, spv_op opcode, vtn_words w);

// A zero constant of the type, owned by the state.
nir_constant* vtn_null_constant(spirv_translation_state& b, const vtn_type* type);

// The value of a specialization constant: the caller's value for its SpecId, else `value` unchanged.
void vtn_specialize(spirv_translation_state& b, vtn_value* constant, uint64_t* value);

}  // namespace brelind
