// The GLSL.std.450 extended instruction set.
#pragma once

#include "compiler/spirv/module/state.h"

namespace brelind {

// Translates one instruction of the set; `w` is the whole OpExtInst.
bool vtn_handle_glsl450_instruction(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);

// Interpolates the input that the pointer operand addresses with one of the interp_deref intrinsics, whose second
// source, if it has one, is the next operand. One component of a vector interpolates the vector and selects it.
void vtn_interpolate(spirv_translation_state& b, vtn_words w, nir_intrinsic_op intrinsic);

}  // namespace brelind
