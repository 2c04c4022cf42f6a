#include "compiler/nir/core/phi_builder.h"

#include <climits>
#include <queue>
#include <ranges>
#include <utility>
#include <vector>

#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/dominance.h"

namespace brelind {

nir_def* nir_phi_builder_value::get_block_def(nir_block* block) {
  nir_block* dominator = block;
  while (dominator && !defs_.contains(dominator->index)) dominator = dominator->imm_dom;

  nir_shader* shader = impl_->function->shader;
  nir_def* def = dominator ? defs_.search_data(dominator->index) : nullptr;
  if (!dominator) {
    nir_undef_instr* undef = nir_undef_instr_create(shader, num_components_, bit_size_);
    nir_instr_insert(nir_before_impl(impl_), undef, impl_);
    def = &undef->def;
  } else if (!def) {
    // The phi gets its number now and its sources at the end, when every predecessor has been walked.
    nir_phi_instr* phi = nir_phi_instr_create(shader);
    nir_def_init(phi, &phi->def, num_components_, bit_size_);
    phi->def.index = impl_->ssa_alloc++;
    impl_->valid_metadata &= ~nir_metadata_live_defs;
    phi->block = dominator;
    phis_.push_back(phi);
    set_block_def(dominator, def = &phi->def);
  }

  for (; block != dominator; block = block->imm_dom) set_block_def(block, def);
  return def;
}

bool nir_phi_builder::is_join_edge(const nir_block* from, const nir_block* join) const {
  return join && join != impl_->end_block && join->imm_dom != from;
}

nir_phi_builder::nir_phi_builder(nir_function_impl* impl)
    : impl_(impl),
      depth_(impl->num_blocks),
      queued_for_(impl->num_blocks),
      visited_for_(impl->num_blocks),
      shallowest_join_(impl->num_blocks, UINT_MAX) {
  assert(has_all(impl->valid_metadata, nir_metadata_control_flow));
  // A dominator comes before the blocks that it dominates.
  for (nir_block& block : impl->blocks()) {
    blocks_.push_back(&block);
    if (block.imm_dom) depth_[block.index] = depth_[block.imm_dom->index] + 1;
  }
  // So the blocks that a dominator dominates come before it, and have added theirs to its own.
  for (nir_block* block : std::views::reverse(blocks_)) {
    unsigned& shallowest = shallowest_join_[block->index];
    for (const nir_block* join : block->successors)
      if (is_join_edge(block, join)) shallowest = std::min(shallowest, depth_[join->index]);
    if (block->imm_dom)
      shallowest_join_[block->imm_dom->index] = std::min(shallowest_join_[block->imm_dom->index], shallowest);
  }
}

nir_phi_builder_value* nir_phi_builder::add_value(unsigned num_components, unsigned bit_size,
                                                  const dynamic_bitset& defining_blocks) {
  nir_phi_builder_value& value = values_.emplace_back();
  value.impl_ = impl_;
  value.num_components_ = num_components;
  value.bit_size_ = bit_size;
  const unsigned number = values_.size();

  // Phis can be needed in the iterated dominance frontier of the defining blocks. It is found without the frontiers,
  // which a deep nesting makes as large as the square of its depth: a block is in the frontier of a root when an edge
  // from the root's dominance subtree reaches it and it lies no deeper in the tree than the root. Taking the deepest
  // roots first, each block is walked once for each value.
  std::priority_queue<std::pair<unsigned, unsigned>> roots;  // depth, block index
  auto enqueue = [&](nir_block* block) {
    if (std::exchange(queued_for_[block->index], number) != number) roots.push({depth_[block->index], block->index});
  };
  for (unsigned index : defining_blocks)
    if (!nir_block_unreachable_test(blocks_[index])) enqueue(blocks_[index]);
  std::vector<nir_block*> walk;
  while (!roots.empty()) {
    const auto [root_depth, root] = roots.top();
    roots.pop();
    if (std::exchange(visited_for_[root], number) == number) continue;
    walk.push_back(blocks_[root]);
    while (!walk.empty()) {
      nir_block* block = walk.back();
      walk.pop_back();
      for (nir_block* join : block->successors) {
        if (!is_join_edge(block, join) || depth_[join->index] > root_depth) continue;
        value.set_block_def(join, nullptr);
        enqueue(join);
      }
      // A subtree from which no edge reaches as high as the root holds no block of its frontier. Without this, a
      // value set early in a long chain of ifs walked all that follows it.
      for (nir_block* child : block->dom_children)
        if (shallowest_join_[child->index] <= root_depth && std::exchange(visited_for_[child->index], number) != number)
          walk.push_back(child);
    }
  }
  return &value;
}

void nir_phi_builder::finish() {
  for (nir_phi_builder_value& value : values_) {
    // Filling one phi can ask for more.
    for (size_t i = 0; i < value.phis_.size(); i++) {
      nir_phi_instr* phi = value.phis_[i];
      for (nir_block* pred : nir_block_get_predecessors_sorted(phi->block))
        nir_phi_instr_add_src(phi, pred, value.get_block_def(pred));
      nir_instr_insert(nir_before_block(phi->block), phi, impl_);
    }
    value.phis_.clear();
  }
}

}  // namespace brelind
