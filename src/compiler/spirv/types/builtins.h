// The translation of SPIR-V built-ins into NIR system values, varying slots and fragment results.
#pragma once

#include "compiler/nir/core/enums.h"
#include "compiler/spirv/module/state.h"

namespace brelind {

// The location of a built-in, and the NIR mode it takes from the declared `mode`; sets `compact` and
// `per_primitive` where the built-in asks for them. Fails for a built-in that NIR has no place for.
void vtn_builtin_location_and_mode(spirv_translation_state& b, spv_builtin builtin, int* location,
                                   nir_variable_mode* mode, bool* compact, bool* per_primitive);

}  // namespace brelind
