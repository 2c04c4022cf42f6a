// A tree over the instructions of a body, in which an instruction's parent is the closest one that all uses of its
// value pass through. Instructions that cannot move, or have no value, hang from the root.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

class nir_use_dominance {
 public:
  // Overwrites the index of every instruction. Instructions added later are not in the tree.
  explicit nir_use_dominance(nir_function_impl* impl);

  // Null for the root.
  nir_instr* immediate(const nir_instr* instr) const { return nodes_[nodes_[instr->index].parent].instr; }
  // Whether `a` is `b` or one of its ancestors.
  bool dominates(const nir_instr* a, const nir_instr* b) const;
  nir_instr* common_dominator(const nir_instr* a, const nir_instr* b) const {
    return nodes_[intersect(a->index, b->index)].instr;
  }

 private:
  struct node {
    nir_instr* instr;
    unsigned parent;
  };

  unsigned intersect(unsigned a, unsigned b) const;
  unsigned parent_from_uses(nir_instr& instr) const;

  std::vector<node> nodes_;  // the root, then the instructions from last to first
};

}  // namespace brelind
