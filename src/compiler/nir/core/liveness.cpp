#include "compiler/nir/core/liveness.h"

#include <deque>

#include "compiler/nir/core/metadata.h"

namespace brelind {
namespace {

void mark_live(dynamic_bitset& live, const nir_src& src) {
  if (!src.ssa->is_undef()) live.set(src.ssa->index);
}

// Phis are left to the edges: their results count as live on entry, and their sources belong to the predecessors.
void compute_live_in(nir_block& block) {
  dynamic_bitset& live = block.live_in = block.live_out;
  if (nir_if* branch = nir_block_following_if(&block)) mark_live(live, branch->condition);
  for (nir_instr& instr : block.instrs.reversed()) {
    if (instr.is<nir_phi_instr>()) break;
    nir_foreach_def(&instr, [&](nir_def& def) { live.reset(def.index); });
    nir_foreach_src(&instr, [&](nir_src& src) { mark_live(live, src); });
  }
}

bool propagate_across_edge(nir_block& pred, const nir_block& block, dynamic_bitset& scratch) {
  scratch = block.live_in;
  for (nir_phi_instr& phi : block.phis()) scratch.reset(phi.def.index);
  for (nir_phi_instr& phi : block.phis()) mark_live(scratch, phi.src_from(&pred)->src);
  return pred.live_out.merge(scratch);
}

}  // namespace

void nir_liveness_build(nir_function_impl* impl) {
  nir_metadata_require(impl, nir_metadata_block_index);
  std::deque<nir_block*> worklist;
  dynamic_bitset queued(impl->num_blocks), scratch;
  for (nir_block& block : impl->blocks_reversed()) {
    block.live_out = dynamic_bitset(impl->ssa_alloc);
    worklist.push_back(&block);
    queued.set(block.index);
  }

  for (; !worklist.empty(); worklist.pop_front()) {
    nir_block& block = *worklist.front();
    queued.reset(block.index);
    compute_live_in(block);
    for (nir_block* pred : block.predecessors) {
      if (!propagate_across_edge(*pred, block, scratch) || queued[pred->index]) continue;
      queued.set(pred->index);
      worklist.push_back(pred);
    }
  }
}

bool nir_def_live_after(const nir_def* def, const nir_instr* instr) {
  const nir_block* block = instr->block;
  if (block->live_out[def->index]) return true;
  if (!block->live_in[def->index] && def->block() != block) return false;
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
