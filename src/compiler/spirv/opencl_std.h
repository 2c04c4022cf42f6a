// The OpenCL.std extended instruction set of kernels: single NIR operations, short sequences, and calls of the
// functions of the OpenCL library shader that the caller supplies, found by their mangled names.
#pragma once

#include "compiler/spirv/state.h"

namespace brelind {

// Translates one instruction of the set; `w` is the whole OpExtInst.
bool vtn_opencl_std_instruction(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);

}  // namespace brelind
