/*
 * Builds the tree in one pass by numbering instructions from last to first, so that a use normally
 * has a smaller index than its definition and already has a parent when the definition is reached.
 * The queries depend on those indices and climb towards the root at zero.
 */
#include "compiler/nir/analysis/use_dominance.h"

#include "compiler/nir/core/intrinsic_queries.h"

namespace brelind {

namespace {

constexpr unsigned root = 0;
constexpr unsigned no_parent = ~0u;

}  // namespace

nir_use_dominance::nir_use_dominance(nir_function_impl* impl) : nodes_{{nullptr, root}} {
  for (nir_block& block : impl->blocks_reversed())
    for (nir_instr& instr : block.instrs.reversed()) {
      instr.index = nodes_.size();
      nodes_.push_back({&instr, no_parent});
    }
  // The reversed numbers are not the ones this metadata stands for.
  impl->valid_metadata &= ~nir_metadata_instr_index;
  for (size_t i = 1; i < nodes_.size(); i++) nodes_[i].parent = parent_from_uses(*nodes_[i].instr);
}

unsigned nir_use_dominance::parent_from_uses(nir_instr& instr) const {
  const nir_def* value = nir_instr_def(&instr);
  auto* intrinsic = instr.as<nir_intrinsic_instr>();
  if (!value || value->is_unused() || (intrinsic && !nir_intrinsic_is_reorderable(intrinsic))) return root;

  unsigned parent = no_parent;
  for (const nir_src& use : value->uses) {
    // A use over a loop's back edge has no place in the tree yet, and nothing may sink to it.
    if (use.is_if() || use.parent_instr()->index >= instr.index) return root;
    parent = parent == no_parent ? use.parent_instr()->index : intersect(parent, use.parent_instr()->index);
  }
  return parent;
}

unsigned nir_use_dominance::intersect(unsigned a, unsigned b) const {
  while (a != b) {
    // A parent's index is smaller than its child's, so moving the larger one up never skips a
    // common ancestor. If 2 and 3 both have parent 1, they meet at 1.
    unsigned& deeper = a > b ? a : b;
    deeper = nodes_[deeper].parent;
  }
  return a;
}

bool nir_use_dominance::dominates(const nir_instr* a, const nir_instr* b) const {
  unsigned at = b->index;
  while (at > a->index) at = nodes_[at].parent;
  return at == a->index;
}

}  // namespace brelind
