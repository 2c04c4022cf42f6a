// The uniform and shader storage blocks of a linked program: each stage's active blocks, laid out by std140 or std430
// rules and checked against the stage's limits, then merged into the program's two lists.
#pragma once

namespace brelind {

struct context_constants;
struct shader_program;

// Fills shader_program_data::uniform_blocks and storage_blocks, and each stage's pointers to its own. Runs before
// link_nir_uniforms; false once an error is in the info log.
bool link_nir_uniform_blocks(const context_constants& constants, shader_program& program);

}  // namespace brelind
