// The dominator tree and dominance frontiers of a body. The queries need nir_metadata_dominance.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// Passes ask for this through nir_metadata_require.
void nir_dominance_build(nir_function_impl* impl);

// Fills each block's `dom_frontier` from valid dominance. Only on request, since a deep nesting makes the frontiers
// hold as many entries as the square of its depth; a later change to dominance clears them.
void nir_dominance_frontiers_build(nir_function_impl* impl);

// Whether `parent` dominates `child`. A block dominates itself, and every block dominates an unreachable one.
inline bool nir_block_dominance_test(const nir_block* parent, const nir_block* child) {
  return parent->dom_pre_index <= child->dom_pre_index && child->dom_post_index <= parent->dom_post_index;
}

inline bool nir_block_unreachable_test(const nir_block* block) { return block->index != 0 && !block->imm_dom; }

// The closest block that dominates both. A null or unreachable argument is ignored.
nir_block* nir_block_common_dominator(nir_block* a, nir_block* b);

}  // namespace brelind
