// Translates a shader given as TGSI tokens into the function being generated, with one invocation in each lane. It
// shares the NIR translator's parameters, stage interfaces, execution masks and emitters; only the front differs.
#pragma once

#include "compiler/tgsi/tokens.h"
#include "pipe/brelvm/shader/translate.h"

namespace brelind {

// Whether every instruction of the tokens has a translation. A shader that fails this fails the module.
bool tgsi_llvm_soa_supports(const tgsi_token* tokens);

// The vertex and geometry stages; the outputs are by register. What cannot be translated fails the module with
// "warning: failed to translate tgsi opcode %s to LLVM".
void tgsi_to_llvm_soa(jit_module_state& state, const tgsi_token* tokens, const brelvm_shader_params& params,
                      brelvm_shader_outputs& outputs);

}  // namespace brelind
