// What the passes that reshape ifs and loops have in common.
// Cutting and pasting splits and joins blocks, so a cursor or block taken before either is stale after it.
#pragma once

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"

namespace brelind {

inline nir_cf_node_list& nir_if_branch(nir_if& node, bool then_side) {
  return then_side ? node.then_list : node.else_list;
}
inline bool nir_cf_list_is_empty_block(const nir_cf_node_list& list) {
  return list.is_singular() && nir_first_block(list)->instrs.empty();
}
// Whether nothing follows the if or loop in its list.
inline bool nir_cf_node_ends_list(const nir_cf_node& node) {
  return node.block_after()->instrs.empty() && !node.block_after()->next();
}
bool nir_cf_node_contains(const nir_cf_node& outer, const nir_cf_node* inner);
// Whether a block within the node, at any depth, ends in a jump other than `except`.
bool nir_cf_node_has_jump(const nir_cf_node& node, const nir_jump_instr* except = nullptr);

// The ifs and loops of a list, for walks that move them about.
std::vector<nir_cf_node*> nir_cf_list_ifs_and_loops(const nir_cf_node_list& list);
// The ifs and loops within a list at any depth, each after all that it holds: the order of a recursive walk that
// handles a node after its children, found without recursion, since a shader's author chooses the depth. The walk
// does not enter the continue construct of a loop.
std::vector<nir_cf_node*> nir_cf_list_nested_ifs_and_loops(const nir_cf_node_list& list);

// The one block from which the loop repeats; null when there are several, or none.
nir_block* nir_loop_only_back_edge(const nir_loop& loop);

// All of these work within `impl`.
nir_cf_list nir_cf_cut(nir_cursor begin, nir_cursor end, nir_function_impl& impl);
nir_cf_list nir_cf_cut(const nir_cf_node_list& list, nir_function_impl& impl);
// These return the place after what they inserted.
inline nir_cursor nir_cf_paste(nir_cf_list& list, nir_cursor at, nir_function_impl& impl) {
  return nir_cf_list_reinsert(&list, at, &impl);
}
nir_cursor nir_cf_paste_copy(const nir_cf_list& list, nir_cursor at, nir_function_impl& impl,
                             nir_remap_table* table = nullptr);

// Replaces the phis of a block of `impl` by their sources from `pred` (null: their first), or by an undef when there
// is none.
void nir_block_resolve_phis(nir_block* block, nir_function_impl& impl, const nir_block* pred = nullptr);

struct nir_phi_input {
  nir_block* pred;
  nir_def* value;
};
// A new phi, after the others of the block, which lies in `impl`.
nir_def* nir_insert_phi(nir_block* block, nir_list_arg<nir_phi_input> inputs, nir_function_impl* impl);

}  // namespace brelind
