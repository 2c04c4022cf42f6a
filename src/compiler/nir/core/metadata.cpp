/*
 * Numbers the blocks and instructions of a function body and keeps track of which analyses of it
 * are valid. nir_metadata_require builds what valid_metadata lacks and then sets the flags;
 * nir_metadata_preserve clears the flags of whatever a pass did not keep. Block indices come first
 * because liveness asks for them in turn.
 */
#include "compiler/nir/core/metadata.h"

#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/liveness.h"

namespace brelind {

void nir_index_blocks(nir_function_impl* impl) {
  if (impl->valid_metadata & nir_metadata_block_index) return;
  impl->num_blocks = 0;
  for (nir_block& block : impl->blocks()) block.index = impl->num_blocks++;
  // Numbered but not counted: after blocks 0, 1 and 2 it gets 3, and num_blocks stays 3.
  impl->end_block->index = impl->num_blocks;
}

unsigned nir_index_instrs(nir_function_impl* impl) {
  unsigned position = 0;
  for (nir_block& block : impl->blocks()) {
    // Block boundaries take positions too: with two instructions, the first block spans 0 to 3 and
    // the next starts at 4.
    block.start_ip = position++;
    for (nir_instr& instr : block.instrs) instr.index = position++;
    block.end_ip = position++;
  }
  return position;
}

void nir_metadata_require(nir_function_impl* impl, nir_metadata required, nir_variable_mode indirect_mask,
                          bool force_unroll) {
  auto missing = [&](nir_metadata analysis) { return has_any(required & ~impl->valid_metadata, analysis); };
  if (missing(nir_metadata_block_index)) nir_index_blocks(impl);
  // Set before the later builds, so that their own requests for block indices find them valid.
  impl->valid_metadata |= required & nir_metadata_block_index;
  if (missing(nir_metadata_instr_index)) nir_index_instrs(impl);
  if (missing(nir_metadata_dominance)) nir_dominance_build(impl);
  impl->valid_metadata |= required & nir_metadata_dominance;
  if (missing(nir_metadata_live_defs)) nir_liveness_build(impl);

  const bool same_arguments =
      impl->loop_analysis_indirect_mask == indirect_mask && impl->loop_analysis_force_unroll == force_unroll;
  // A valid result still counts as stale if it was computed with another mask or unroll setting.
  if (missing(nir_metadata_loop_analysis) || ((required & nir_metadata_loop_analysis) && !same_arguments)) {
    nir_analyze_loops(impl, indirect_mask, force_unroll);
    impl->loop_analysis_indirect_mask = indirect_mask;
    impl->loop_analysis_force_unroll = force_unroll;
  }
  impl->valid_metadata |= required;
}

void nir_metadata_preserve(nir_function_impl* impl, nir_metadata preserved) {
  if (impl->valid_metadata & ~preserved & nir_metadata_live_defs) {
    for (nir_block& block : impl->blocks()) {
      block.live_in = {};
      block.live_out = {};
    }
  }
  impl->valid_metadata &= preserved;
}

void nir_shader_preserve_all_metadata(nir_shader* shader) {
  for (nir_function_impl& impl : shader->impls()) nir_metadata_preserve(&impl, nir_metadata_all);
}

}  // namespace brelind
