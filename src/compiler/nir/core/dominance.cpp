#include "compiler/nir/core/dominance.h"

#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

#include "compiler/nir/core/metadata.h"

namespace brelind {
namespace {

// A dominator comes earlier in source order than the blocks that it dominates.
nir_block* intersect(nir_block* a, nir_block* b) {
  while (a != b) {
    while (a->index > b->index) a = a->imm_dom;
    while (b->index > a->index) b = b->imm_dom;
  }
  return a;
}

void reset(nir_block& block) {
  block.imm_dom = nullptr;
  block.dom_children.clear();
  block.dom_frontier.clear();
  block.dom_pre_index = UINT32_MAX;
  block.dom_post_index = 0;
}

// `intersect(a, b)` for the predecessors of one block in turn, where `b` is the result so far. The walks from earlier
// predecessors mark the blocks that they passed; those lie below the result so far, which only ever rises, so a walk
// that meets one has found it. Many predecessors deep in one nesting then cost no more than the nesting.
class predecessor_intersection {
 public:
  explicit predecessor_intersection(const nir_function_impl& impl) : marks_(impl.num_blocks + 1, 0) {}

  void next_block() { ++mark_; }

  nir_block* operator()(nir_block* a, nir_block* b) {
    while (a != b) {
      for (; a->index > b->index; a = a->imm_dom)
        if (std::exchange(marks_[a->index], mark_) == mark_) return b;
      while (b->index > a->index) b = b->imm_dom;
    }
    return a;
  }

 private:
  std::vector<uint64_t> marks_;
  uint64_t mark_ = 0;
};

// The start block must be its own dominator meanwhile, which marks it as reached. In structured control flow the only
// edges to an earlier block go from within a loop to its header, which dominates their sources: leaving them out, one
// pass in order finds every dominator, and the walk from an outer loop's back edge does not climb through every loop
// that ends at the bottom of the one within it.
void find_immediate_dominators(nir_function_impl* impl) {
  predecessor_intersection intersect_next(*impl);
  for (bool changed = true; std::exchange(changed, false);) {
    for (nir_block& block : impl->blocks()) {
      if (block.index == 0) continue;
      nir_block* dominator = nullptr;
      intersect_next.next_block();
      for (nir_block* pred : block.predecessors)
        if (pred->imm_dom && !(impl->structured && pred->index >= block.index))
          dominator = dominator ? intersect_next(pred, dominator) : pred;
      changed |= std::exchange(block.imm_dom, dominator) != dominator;
    }
    if (impl->structured) break;
  }
}

// Without recursion: the tree of a long shader is as deep as the shader is long.
void number_tree(nir_block* root) {
  uint32_t counter = 1;
  root->dom_pre_index = counter++;
  std::vector<std::pair<nir_block*, size_t>> stack = {{root, 0}};
  while (!stack.empty()) {
    auto& [block, visited] = stack.back();
    if (visited == block->dom_children.size()) {
      block->dom_post_index = counter++;
      stack.pop_back();
    } else {
      nir_block* child = block->dom_children[visited++];
      child->dom_pre_index = counter++;
      stack.push_back({child, 0});
    }
  }
}

}  // namespace

void nir_dominance_build(nir_function_impl* impl) {
  nir_metadata_require(impl, nir_metadata_block_index);
  for (nir_block& block : impl->blocks()) reset(block);
  reset(*impl->end_block);

  nir_block* start = impl->start_block();
  start->imm_dom = start;
  find_immediate_dominators(impl);
  start->imm_dom = nullptr;

  for (nir_block& block : impl->blocks())
    if (block.imm_dom) block.imm_dom->dom_children.push_back(&block);
  number_tree(start);
}

void nir_dominance_frontiers_build(nir_function_impl* impl) {
  assert(has_all(impl->valid_metadata, nir_metadata_dominance));
  for (nir_block& join : impl->blocks()) join.dom_frontier.clear();
  for (nir_block& join : impl->blocks()) {
    if (join.predecessors.size() < 2) continue;
    // A block that already has the join in its frontier was reached from an earlier predecessor, whose walk went on
    // up the same chain of dominators; stopping there keeps a long chain of branches to one join linear.
    for (nir_block* runner : join.predecessors)
      for (; runner->imm_dom && runner != join.imm_dom && !runner->dom_frontier.contains(&join);
           runner = runner->imm_dom)
        runner->dom_frontier.add(&join);
  }
}

nir_block* nir_block_common_dominator(nir_block* a, nir_block* b) {
  if (a && !a->dom_post_index) a = nullptr;
  if (b && !b->dom_post_index) b = nullptr;
  return a && b ? intersect(a, b) : a ? a : b;
}

}  // namespace brelind
