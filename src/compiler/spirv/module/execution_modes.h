// The execution modes of the entry point, applied to the shader information: the literal ones after the preamble,
// the ones that name constants after the constants are known.
#pragma once

#include "compiler/spirv/module/decorations.h"
#include "compiler/types/primitive.h"

namespace brelind {

// Every OpExecutionMode and OpExecutionModeId record of the function value, the last instruction first.
template <typename Callback>
  requires std::invocable<Callback&, const vtn_decoration&>
void vtn_for_each_execution_mode(vtn_value* function, Callback&& callback) {
  for (const vtn_decoration* mode = function->decoration; mode; mode = mode->next)
    if (mode->scope == VTN_DEC_MODE) callback(*mode);
}

void vtn_apply_execution_modes(spirv_translation_state& b);
void vtn_apply_execution_mode_ids(spirv_translation_state& b);

// The primitive that an input or output primitive mode names.
vorl_prim vtn_primitive_for_execution_mode(spirv_translation_state& b, spv_execution_mode mode);

}  // namespace brelind
