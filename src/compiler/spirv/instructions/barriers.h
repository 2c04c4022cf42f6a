// SPIR-V scopes and memory semantics in NIR's terms, and the barriers built from them.
#pragma once

#include "compiler/nir/core/enums.h"
#include "compiler/spirv/module/state.h"

namespace brelind {

shader_scope vtn_map_memory_scope(spirv_translation_state& b, uint32_t scope);
nir_memory_semantics vtn_map_memory_semantics(spirv_translation_state& b, uint32_t semantics);
// The variable modes whose memory the semantics' storage bits name.
nir_variable_mode vtn_map_semantics_modes(spirv_translation_state& b, uint32_t semantics);

// At most one barrier: none when the semantics order nothing or name no memory.
void vtn_build_memory_barrier(spirv_translation_state& b, uint32_t scope, uint32_t semantics);

// OpControlBarrier and OpMemoryBarrier.
void vtn_emit_barrier(spirv_translation_state& b, spv_op opcode, vtn_words w);

}  // namespace brelind
