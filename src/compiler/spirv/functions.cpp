// The function section. Bodies are not translated yet, so a module with functions fails here.
#include "compiler/spirv/functions.h"

namespace brelind {

void vtn_translate_functions(spirv_translation_state& b, const uint32_t* start) {
  vtn_abort_translation(b, "Function bodies are not translated yet");
}

nir_function* vtn_entry_point_function(spirv_translation_state& b) { return nullptr; }

}  // namespace brelind
