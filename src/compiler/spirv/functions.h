// The function section: the records of functions and blocks, and their emission into NIR functions.
#pragma once

#include <span>

#include "compiler/spirv/state.h"

namespace brelind {

// Scans the function section, which starts at `start`, and emits every function that the entry point reaches (every
// function when building a library), so that the entry point's value holds its NIR function.
void vtn_translate_functions(spirv_translation_state& b, const uint32_t* start);

// The entry point's NIR function, after vtn_translate_functions.
nir_function* vtn_entry_point_function(spirv_translation_state& b);

}  // namespace brelind
