// The uniform and shader storage blocks of a linked program: each stage's active blocks, laid out by std140 or std430
// rules and checked against the stage's limits, then merged into the program's two lists.
#pragma once

#include <cstdint>

namespace brelind {

// The most members that one block, or all the elements of one array of blocks, may list. Structures that each hold two
// of the one before double their members at each level while the block stays small enough for a binding (22 levels of
// one float make 4M members in 16 MB), and the standard sets no limit on their number, so past this the link is refused
// before any member is listed. Like the inlining budget (link_max_inlined_instructions), it lies far above what real
// programs declare: an array of plain values is one member, and an unsized array of structures at the end of a storage
// block lists the members of one element.
inline constexpr uint64_t link_max_block_members = uint64_t(1) << 20;

struct context_constants;
struct shader_program;

// Fills shader_program_data::uniform_blocks and storage_blocks, and each stage's pointers to its own. Runs before
// link_nir_uniforms; false once an error is in the info log.
bool link_nir_uniform_blocks(const context_constants& constants, shader_program& program);

}  // namespace brelind
