// The extended instruction sets of AMD's SPIR-V extensions: GCN shader, shader ballot, trinary min and max, and
// explicit vertex parameters. Each is accepted only when its option is set.
#pragma once

#include "compiler/spirv/module/state.h"

namespace brelind {

// Each translates one instruction of its set; `w` is the whole OpExtInst.
bool vtn_amd_gcn_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);
bool vtn_amd_ballot_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);
bool vtn_amd_minmax3_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);
bool vtn_amd_vertex_param_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);

}  // namespace brelind
