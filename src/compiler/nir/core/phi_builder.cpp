#include "compiler/nir/core/phi_builder.h"

#include "compiler/nir/core/control_flow.h"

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

nir_phi_builder::nir_phi_builder(nir_function_impl* impl) : impl_(impl), queued_for_(impl->num_blocks) {
  assert(has_all(impl->valid_metadata, nir_metadata_control_flow));
  for (nir_block& block : impl->blocks()) blocks_.push_back(&block);
}

nir_phi_builder_value* nir_phi_builder::add_value(unsigned num_components, unsigned bit_size,
                                                  const dynamic_bitset& defining_blocks) {
  nir_phi_builder_value& value = values_.emplace_back();
  value.impl_ = impl_;
  value.num_components_ = num_components;
  value.bit_size_ = bit_size;

  // Phis can be needed in the iterated dominance frontier of the defining blocks.
  std::vector<nir_block*> worklist;
  auto enqueue = [&](nir_block* block) {
    if (std::exchange(queued_for_[block->index], values_.size()) != values_.size()) worklist.push_back(block);
  };
  for (unsigned index : defining_blocks) enqueue(blocks_[index]);
  for (size_t i = 0; i < worklist.size(); i++) {
    for (nir_block* join : worklist[i]->dom_frontier) {
      value.set_block_def(join, nullptr);
      enqueue(join);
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
