// Every instruction of a function body that is not control flow or a phi goes to vtn_dispatch_body_op, which routes it
// by opcode to the handler of its family. A family is a handler and the opcodes that it takes, defined `inline
// constexpr` in the family's own header; dispatch.cpp lists the families, and an opcode that none takes fails as
// unhandled. An opcode in two families fails the build. The types, constants and variables section sends OpVariable
// and OpConstantSampler through the same table, so their family takes both sections' forms.
#pragma once

#include <span>

#include "compiler/spirv/module/state.h"

namespace brelind {

// Translates one instruction; every failure is a vtn_abort_translation.
using vtn_body_handler = void (*)(spirv_translation_state& b, spv_op opcode, vtn_words w);

struct vtn_body_family {
  vtn_body_handler handler;
  std::span<const spv_op> opcodes;
};

// Always true: an instruction that cannot be translated fails the translation.
bool vtn_dispatch_body_op(spirv_translation_state& b, spv_op opcode, vtn_words w);
// The handler of the opcode's family, for a global OpVariable or OpConstantSampler; fails when there is none.
vtn_body_handler vtn_body_handler_for(spirv_translation_state& b, spv_op opcode);

// The NIR atomic operation of an atomic opcode.
nir_atomic_op vtn_atomic_op_for_opcode(spirv_translation_state& b, spv_op opcode);

// Splits the semantics of an operation into those of a barrier before it and one after it.
void vtn_split_memory_semantics(spirv_translation_state& b, uint32_t semantics, uint32_t* before, uint32_t* after);

// The bytes of a scalar of 8 to 64 bits, least significant first, as a vector of 8-bit values.
nir_def* vtn_unpack_bytes(spirv_translation_state& b, nir_def* value);

}  // namespace brelind
