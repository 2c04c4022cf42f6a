#include "compiler/nir/core/liveness.h"

#include <vector>

#include "compiler/nir/core/metadata.h"

namespace brelind {
namespace {

// Each value is followed up from its uses to its definition, one value at a time in index order, so that every set
// is built in order and the work is the total size of the sets rather than the blocks times the values.
//
// Phis are left to the edges: their results count as live on entry to their own block once they are live past the
// phis, and their sources are live on exit from the predecessors.
class value_walk {
 public:
  explicit value_walk(const nir_def& def)
      : index_(def.index), home_(def.block()), defined_by_phi_(def.parent_instr->is<nir_phi_instr>()) {}

  void used_in(nir_block* block) {
    live_on_entry(block);
    follow_up();
  }
  void used_at_end_of(nir_block* block) {
    live_on_exit(block);
    follow_up();
  }

 private:
  void follow_up() {
    while (!pending_.empty()) {
      nir_block* block = pending_.back();
      pending_.pop_back();
      for (nir_block* pred : block->predecessors) live_on_exit(pred);
    }
  }
  void live_on_exit(nir_block* block) {
    if (block->live_out.add_in_order(index_)) live_on_entry(block);
  }
  void live_on_entry(nir_block* block) {
    if (block == home_ && !defined_by_phi_) return;
    if (block->live_in.add_in_order(index_) && block != home_) pending_.push_back(block);
  }

  const uint32_t index_;
  const nir_block* const home_;
  const bool defined_by_phi_;
  std::vector<nir_block*> pending_;
};

void follow_uses(nir_def& def) {
  value_walk walk(def);
  for (nir_src& use : def.uses) {
    if (const nir_if* branch = use.parent_if())
      walk.used_in(branch->block_before());
    else if (use.parent_instr()->is<nir_phi_instr>())
      walk.used_at_end_of(nir_phi_src::of(use).pred);
    else
      walk.used_in(use.parent_instr()->block);
  }
}

}  // namespace

void nir_liveness_build(nir_function_impl* impl) {
  // The sets come with block indices, which those who read them use beside them.
  nir_metadata_require(impl, nir_metadata_block_index);
  std::vector<nir_def*> values(impl->ssa_alloc);
  for (nir_block& block : impl->blocks()) {
    block.live_in = {};
    block.live_out = {};
    for (nir_instr& instr : block.instrs) nir_foreach_def(&instr, [&](nir_def& def) { values[def.index] = &def; });
  }
  for (nir_def* def : values)
    if (def && !def->is_undef()) follow_uses(*def);
}

bool nir_def_live_after(const nir_def* def, const nir_instr* instr) {
  const nir_block* block = instr->block;
  if (block->live_out.contains(def->index)) return true;
  if (!block->live_in.contains(def->index) && def->block() != block) return false;
  for (nir_instr* later = instr->next(); later; later = later->next())
    if (!nir_foreach_src(later, [&](nir_src& src) { return src.ssa != def; })) return true;
  const nir_if* branch = nir_block_following_if(block);
  return branch && branch->condition.ssa == def;
}

bool nir_def_interference_test(const nir_def* a, const nir_def* b) {
  if (a->parent_instr == b->parent_instr) return true;
  if (a->is_undef() || b->is_undef()) return false;
  if (a->parent_instr->index > b->parent_instr->index) std::swap(a, b);
  return nir_def_live_after(a, b->parent_instr);
}

}  // namespace brelind
