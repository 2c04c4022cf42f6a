// The part of loop analysis that works out how often a loop runs.
#pragma once

#include <unordered_map>

#include "compiler/nir/analysis/loop_analysis.h"

namespace brelind {

// The blocks of a function or a loop in order, so that whether an instruction lies in a loop within it is a comparison
// of positions rather than a walk, whose cost would grow with the nesting.
class nir_block_order {
 public:
  explicit nir_block_order(const nir_cf_node& region);

  // The positions of a loop's first block and of the block after it; the loop lies within the region, which is not
  // empty.
  std::pair<size_t, size_t> span(const nir_loop& loop) const;
  bool contains(const nir_loop& loop, const nir_block* block) const;
  size_t position(const nir_block* block) const { return positions_.at(block); }
  size_t size() const { return positions_.size(); }

 private:
  std::unordered_map<const nir_block*, size_t> positions_;
};

// Needs the loop's exits and induction variables; fills in the counts of its info and the flags of its exits.
void nir_loop_find_trip_counts(nir_loop& loop, const nir_shader& shader, const nir_block_order& order);

// Calls `visit` for each deref in the loop that a load, store or copy goes through, or a texture operation takes as
// its sampler (`is_sampler`), where an induction variable of the loop indexes an array, matrix or vector on its chain,
// with the length of the innermost one so indexed. The derefs are found from the uses of the induction variables, so
// the cost is that of the accesses they index, not of all that the loop holds.
void nir_foreach_induction_access(
    const nir_loop& loop, const nir_block_order& order,
    function_ref<void(const nir_deref_instr* deref, unsigned length, bool is_sampler)> visit);

}  // namespace brelind
