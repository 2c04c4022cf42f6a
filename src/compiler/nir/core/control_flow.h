// Surgery on structured control flow: inserting nodes, and cutting stretches out to move, copy or delete them.
// Every operation keeps blocks alternating with other nodes, edges symmetric and phis in step with predecessors.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// A stretch cut out of a function. It owns nothing, and is finished with by reinserting or deleting it.
struct nir_cf_list {
  nir_cf_node_list list;
  nir_function_impl* impl = nullptr;  // where it came from; null when the list is empty
};

// nir_instr_insert for a caller that knows the function the cursor lies in (a builder, a clone): finding it otherwise
// walks up one parent for each level of nesting, which for every instruction of a deeply nested body is quadratic.
// A break or continue also takes the loop that it leaves, the innermost one around the cursor, when the caller knows
// it (null: found by walking up the nesting).
void nir_instr_insert(nir_cursor cursor, nir_instr* instr, nir_function_impl* impl, nir_loop* loop = nullptr);
// nir_def_init for an instruction in `impl` (null: in none).
void nir_def_init(nir_instr* instr, nir_def* def, unsigned num_components, unsigned bit_size, nir_function_impl* impl);
// nir_instr_remove for a jump, with the function that holds it.
void nir_jump_remove(nir_jump_instr* jump, nir_function_impl* impl);
// nir_instr_remove for an instruction of `impl` that may be a jump.
void nir_instr_remove(nir_instr* instr, nir_function_impl* impl);

// Splits the block at the cursor around a new if (whose condition is set), loop or block. Leaves metadata alone.
void nir_cf_node_insert(nir_cursor cursor, nir_cf_node* node);

// Both cursors lie in one control-flow list of `impl`. Returns the place where the stretch was; drops all metadata.
// Like nir_instr_insert, these take the function from the caller, since finding it walks up the nesting.
nir_cursor nir_cf_list_extract(nir_cf_list* out, nir_cursor begin, nir_cursor end, nir_function_impl* impl);
// The same for all of a branch or a loop body.
nir_cursor nir_cf_list_extract_all(nir_cf_list* out, const nir_cf_node_list& list, nir_function_impl* impl);
// Inserts at a cursor in `impl`, which may be another function than the list came from. Returns the place just after
// the inserted code.
nir_cursor nir_cf_list_reinsert(nir_cf_list* list, nir_cursor cursor, nir_function_impl* impl);
// Values that are still used elsewhere become undefined.
void nir_cf_list_delete(nir_cf_list* list);
// Extracts and deletes one node of `impl`.
void nir_cf_node_remove(nir_cf_node* node, nir_function_impl* impl);

// Neither touches phis. The continue construct to remove is a single empty block.
void nir_loop_add_continue_block(nir_loop* loop);
void nir_loop_remove_continue_block(nir_loop* loop);

// Keep the phis of `block` in step with an edge that the caller adds, removes or redirects.
void nir_phi_add_undef_srcs(nir_block* block, nir_block* pred);
void nir_phi_srcs_remove_pred(nir_block* block, const nir_block* pred);
void nir_phi_srcs_rename_pred(nir_block* block, const nir_block* old_pred, nir_block* new_pred);

// Rewire a block after a jump was linked to or unlinked from its end; instruction insertion and removal call them.
// `impl` is the function that holds the block; `loop`, for a break or continue, the innermost loop around it (null:
// found by walking up the nesting).
void nir_block_jump_inserted(nir_block* block, nir_function_impl* impl, nir_loop* loop = nullptr);
void nir_block_jump_removed(nir_block* block, nir_function_impl* impl);

}  // namespace brelind
