// Turns a value that is assigned in several blocks into SSA, making only the phis that are asked for.
// Add the values; walk the body in source order, setting definitions and getting those that uses need; finish.
#pragma once

#include <deque>

#include "compiler/nir/core/shader.h"
#include "util/containers/hash_table.h"

namespace brelind {

class nir_phi_builder_value {
 public:
  // The definition at the end of `block`, as far as the walk has come.
  void set_block_def(const nir_block* block, nir_def* def) { defs_.insert(block->index, def); }
  // Creates a phi, or an undefined value, when no one definition reaches the block.
  nir_def* get_block_def(nir_block* block);

 private:
  friend class nir_phi_builder;

  nir_function_impl* impl_ = nullptr;
  unsigned num_components_ = 0;
  unsigned bit_size_ = 0;
  hash_table<uint32_t, nir_def*> defs_;  // by block index; null where a phi would go
  std::vector<nir_phi_instr*> phis_;     // without sources and not yet inserted
};

class nir_phi_builder {
 public:
  // The body's block indices and dominance must be valid, and stay so until finish().
  explicit nir_phi_builder(nir_function_impl* impl);

  // `defining_blocks` is by block index. The value lives as long as the builder.
  nir_phi_builder_value* add_value(unsigned num_components, unsigned bit_size, const dynamic_bitset& defining_blocks);

  // Fills in and inserts the phis.
  void finish();

 private:
  // Whether the edge can make `join` part of the frontier of a block that dominates `from`.
  bool is_join_edge(const nir_block* from, const nir_block* join) const;

  nir_function_impl* impl_;
  std::vector<nir_block*> blocks_;
  std::deque<nir_phi_builder_value> values_;
  // By block index: the depth in the dominance tree, and the number of the last value that queued or visited it.
  std::vector<unsigned> depth_;
  std::vector<unsigned> queued_for_;
  std::vector<unsigned> visited_for_;
  // By block index: the least depth of a block that an edge from the block's dominance subtree joins, not counting
  // edges to the blocks that their source immediately dominates.
  std::vector<unsigned> shallowest_join_;
};

}  // namespace brelind
