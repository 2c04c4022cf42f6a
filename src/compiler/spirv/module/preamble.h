// The module is read in sections, each by one walk over the instructions with a handler of its own: the preamble
// (capabilities, imports, entry points, modes, debug text, names, decorations), then types, constants and global
// variables, then functions.
#pragma once

#include <span>
#include <string>

#include "compiler/spirv/module/state.h"

namespace brelind {

// Calls the handler for each instruction from `start` to `end` until it answers false, and returns where the walk
// stopped (`end` when it did not). OpLine, OpNoLine and OpNop are handled here in every section.
const uint32_t* vtn_walk_instructions(spirv_translation_state& b, const uint32_t* start, const uint32_t* end,
                                      vtn_instruction_handler handler);

// The section handlers of the translation.
bool vtn_handle_preamble(spirv_translation_state& b, spv_op opcode, vtn_words w);
bool vtn_handle_types_consts_vars(spirv_translation_state& b, spv_op opcode, vtn_words w);

// Pieces of the preamble that glSpecializeShader's check shares.
void vtn_record_entry_point(spirv_translation_state& b, vtn_words w);
void vtn_record_decoration(spirv_translation_state& b, spv_op opcode, vtn_words w);
void vtn_record_source_text(spirv_translation_state& b, spv_op opcode, vtn_words w);

// The failure when the preamble holds no entry point of the requested stage and name.
std::string vtn_missing_entry_point_message(const spirv_translation_state& b);

// Fails for an instruction that stands outside every function after the declarations, where only OpFunction and
// extended instructions may.
void vtn_check_outside_functions(spirv_translation_state& b, spv_op opcode);

// Creates the shader and reads everything before the functions: the preamble, the entry point's execution modes,
// and the types, constants and global variables. Returns where the function section starts.
const uint32_t* vtn_translate_declarations(spirv_translation_state& b,
                                           std::span<const spirv_specialization> specializations,
                                           const nir_shader_compiler_options* compiler_options);

// Gives the result id of an instruction with a result type that type; never ends a walk.
bool vtn_record_result_type(spirv_translation_state& b, spv_op opcode, vtn_words w);

// The instructions that belong in the preamble (debug text, names, imports, modes, decorations), and the type
// declarations.
bool vtn_is_preamble_opcode(spv_op opcode);
bool vtn_is_type_declaration(spv_op opcode);

// VORL_SHADER_NONE for a model that the translator does not know.
gl_shader_stage vtn_stage_for_execution_model(spv_execution_model model);

// The handler of extended instruction sets that need no translation.
bool vtn_ignore_ext_inst(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);

// OpUndef, in either section.
void vtn_handle_undef(spirv_translation_state& b, vtn_words w);

}  // namespace brelind
