// The built-in block gl_PerVertex: finding it, its uses, and removing the members that a shader does without.
#pragma once

#include "compiler/glsl/hir/site.h"

namespace brelind {

// Its present type among the inputs or outputs; null when the stage has none.
const glsl_type* find_per_vertex_block(const glsl_parse_state& state, ir_variable_mode mode);

bool uses_interface_block(const ir_list& instructions, ir_variable_mode mode, const glsl_type* block);

// Takes the block's variables that the shader has not redeclared out of the IR and the symbol table.
void remove_implicit_block_members(ir_list& instructions, glsl_parse_state& state, ir_variable_mode mode,
                                   const glsl_type* block);

}  // namespace brelind
