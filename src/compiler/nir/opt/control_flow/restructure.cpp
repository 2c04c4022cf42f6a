/*
 * Supplies the building blocks for passes that reshape control flow: searches over nested ifs and
 * loops, cutting and pasting of node lists, and the removal and creation of phis. The walks return
 * vectors of node pointers gathered beforehand, so a caller can move nodes without disturbing the
 * iteration.
 */
#include "compiler/nir/opt/control_flow/restructure.h"

#include <algorithm>

namespace brelind {

// Climbs the parent links from `inner`, so a node contains itself and a null `inner` is contained
// in nothing.
bool nir_cf_node_contains(const nir_cf_node& outer, const nir_cf_node* inner) {
  while (inner && inner != &outer) inner = inner->parent;
  return inner;
}

bool nir_cf_node_has_jump(const nir_cf_node& node, const nir_jump_instr* except) {
  for (const nir_block& block : node.blocks())
    if (block.jump() && block.jump() != except) return true;
  return false;
}

std::vector<nir_cf_node*> nir_cf_list_nested_ifs_and_loops(const nir_cf_node_list& list) {
  // Reversed, the order wanted is each node before what it holds, the last of siblings first.
  std::vector<nir_cf_node*> nodes, pending = nir_cf_list_ifs_and_loops(list);
  // For a list of A, holding B and C, followed by D, the stack yields D, A, C, B; reversed, that
  // is B, C, A, D.
  while (!pending.empty()) {
    nir_cf_node* node = pending.back();
    pending.pop_back();
    nodes.push_back(node);
    auto push_nested = [&](const nir_cf_node_list& inner) {
      for (nir_cf_node& nested : inner)
        if (nested.kind != nir_cf_node_block) pending.push_back(&nested);
    };
    if (auto* branch = node->as<nir_if>()) {
      // The else list is pushed last and so popped first, which puts the then branch ahead of it
      // after the reversal.
      push_nested(branch->then_list);
      push_nested(branch->else_list);
    } else {
      push_nested(node->to<nir_loop>().body);
    }
  }
  std::ranges::reverse(nodes);
  return nodes;
}

std::vector<nir_cf_node*> nir_cf_list_ifs_and_loops(const nir_cf_node_list& list) {
  std::vector<nir_cf_node*> nodes;
  for (nir_cf_node& node : list)
    if (node.kind != nir_cf_node_block) nodes.push_back(&node);
  return nodes;
}

nir_block* nir_loop_only_back_edge(const nir_loop& loop) {
  const nir_block_set& preds = loop.header()->predecessors;
  // With two predecessors, one of them the block before the loop, the other must be the back edge.
  // Either may come first in the set.
  if (loop.has_continue_construct() || preds.size() != 2 || !preds.contains(loop.block_before())) return nullptr;
  nir_block* first = *preds.begin();
  return first == loop.block_before() ? *std::next(preds.begin()) : first;
}

nir_cf_list nir_cf_cut(nir_cursor begin, nir_cursor end, nir_function_impl& impl) {
  nir_cf_list list;
  nir_cf_list_extract(&list, begin, end, &impl);
  return list;
}

nir_cf_list nir_cf_cut(const nir_cf_node_list& list, nir_function_impl& impl) {
  return nir_cf_cut(nir_before_cf_list(list), nir_after_cf_list(list), impl);
}

// Leaves `list` untouched, so it can be pasted repeatedly. The copy gets the parent of the block
// at the cursor, and an empty list returns the cursor unchanged.
nir_cursor nir_cf_paste_copy(const nir_cf_list& list, nir_cursor at, nir_function_impl& impl, nir_remap_table* table) {
  if (list.list.empty()) return at;
  nir_cf_list copy;
  nir_cf_list_clone(&copy, &list, at.current_block()->parent, impl, table);
  return nir_cf_paste(copy, at, impl);
}

void nir_block_resolve_phis(nir_block* block, nir_function_impl& impl, const nir_block* pred) {
  // Replacing a phi also takes it out of the block, so the first one is always the next to handle.
  while (nir_phi_instr* phi = block->phis().first) {
    const nir_phi_src* source = pred ? phi->src_from(pred) : phi->srcs.first();
    nir_def& def = phi->def;
    // The undef goes behind the remaining phis, which must stay together at the start of the
    // block.
    nir_def_replace(&def, source ? source->src.ssa
                                 : nir_builder(&impl, nir_after_phis(block)).undef(def.num_components, def.bit_size));
  }
}

// Needs at least one input, since the first sets the phi's component count and bit size; the
// others must match it. Give one input for each predecessor of the block.
nir_def* nir_insert_phi(nir_block* block, nir_list_arg<nir_phi_input> inputs, nir_function_impl* impl) {
  nir_phi_instr* phi = nir_phi_instr_create(impl->function->shader);
  nir_def_init(phi, &phi->def, inputs[0].value->num_components, inputs[0].value->bit_size);
  for (const nir_phi_input& input : inputs) nir_phi_instr_add_src(phi, input.pred, input.value);
  nir_instr_insert(nir_after_phis(block), phi, impl);
  return &phi->def;
}

}  // namespace brelind
