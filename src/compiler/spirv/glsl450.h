// The GLSL.std.450 extended instruction set.
#pragma once

#include "compiler/spirv/state.h"

namespace brelind {

// Translates one instruction of the set; `w` is the whole OpExtInst.
bool vtn_handle_glsl450_instruction(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);

}  // namespace brelind
