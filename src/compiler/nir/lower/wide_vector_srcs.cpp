/*
 * Replaces each affected ALU source by a newly built vector that holds just the channels the
 * instruction reads, in order, so that its swizzle becomes the identity.
 */
#include "compiler/nir/lower/wide_vector_srcs.h"

#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

constexpr unsigned min_wide_components = 8;

// Constants are made anew, and other components gathered by single-component reads.
nir_def* gather(nir_builder& b, const nir_alu_src& src, unsigned count) {
  nir_def* components[NIR_MAX_COMPONENTS];
  for (unsigned c = 0; c < count; c++)
    components[c] = src.ssa->is_const() ? b.imm({src.ssa->const_value(src.swizzle[c])}, src.ssa->bit_size)
                                        : b.channel(src.scalar(c));
  return b.vec(std::span(components, count));
}

}  // namespace

bool nir_lower_wide_vector_srcs_instr(nir_builder& b, nir_alu_instr& alu) {
  // This is the form that the pass itself produces.
  if (alu.op == nir_op_mov && alu.def.num_components == 1) return false;
  bool progress = false;
  for (unsigned i = 0; i < alu.src.size(); i++) {
    nir_alu_src& src = alu.src[i];
    // A nonzero input size fixes how many channels a source has, whereas the gathering below
    // counts by the width of the result, which fits only per-component sources.
    if (alu.info().input_sizes[i] || src.ssa->num_components < min_wide_components) continue;
    nir_src_rewrite(&src, gather(b, src, alu.def.num_components));
    // The gathering reads the old swizzle, so it can be reset only afterwards.
    src.swizzle = NIR_IDENTITY_SWIZZLE;
    progress = true;
  }
  return progress;
}

bool nir_lower_wide_vector_srcs(nir_shader* shader) {
  return nir_run_instruction_pass<nir_alu_instr>(shader, nir_metadata_control_flow, nir_lower_wide_vector_srcs_instr);
}

}  // namespace brelind
