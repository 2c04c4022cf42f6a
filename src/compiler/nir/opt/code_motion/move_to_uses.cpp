/*
 * Sinks cheap instructions within their own block to just before the earliest instruction there
 * that reads them, or to the block's end if none does. option_for maps an instruction to the
 * option that lets it move. The walk over a block runs from the last instruction up, so that a
 * user has taken its place before its operands are placed, and it borrows the instructions' index
 * field for its own numbering.
 */
#include "compiler/nir/opt/code_motion/move_to_uses.h"

#include "compiler/nir/analysis/instr_equality.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

// Moving such an instruction down keeps no more values alive: constants and preamble loads cost nothing to hold.
bool reads_one_value(const nir_alu_instr& alu) {
  // add(x, x) and mul(x, 2) pass, while add(x, y) fails: sinking it would trade one live result
  // for two live operands. If the skip leaves no source at all, the answer is also yes.
  const nir_alu_src* first = nullptr;
  for (const nir_alu_src& src : alu.src) {
    if (src.ssa->is_const() || src.ssa->parent_instr->as(nir_intrinsic_load_preamble)) continue;
    if (!first) first = &src;
    if (!nir_alu_srcs_equal(&alu, &alu, first - alu.src.data(), &src - alu.src.data())) return false;
  }
  return true;
}

// The back end's loads of constants and of the pixel's own tile data move whatever the options.
constexpr uint32_t moves_always = ~0u;

uint32_t option_for(const nir_instr& instr) {
  if (instr.is<nir_load_const_instr>() || instr.is<nir_undef_instr>()) return nir_move_to_uses_const_undef;
  if (const auto* alu = instr.as<nir_alu_instr>()) {
    if (nir_op_is_vec_or_mov(alu->op) || alu->op == nir_op_b2i32) return nir_move_to_uses_copies;
    if (nir_alu_instr_is_comparison(alu)) return nir_move_to_uses_comparisons;
    return reads_one_value(*alu) ? nir_move_to_uses_alu : 0;
  }
  const auto* intrinsic = instr.as<nir_intrinsic_instr>();
  switch (intrinsic ? intrinsic->intrinsic : nir_num_intrinsics) {
    case nir_intrinsic_load_ubo:
    case nir_intrinsic_load_ubo_vec4: return nir_move_to_uses_load_ubo;
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_interpolated_input:
    case nir_intrinsic_load_per_primitive_input:
    case nir_intrinsic_load_per_vertex_input:
    case nir_intrinsic_load_pixel_coord:
    case nir_intrinsic_load_frag_coord:
    case nir_intrinsic_load_frag_coord_zw: return nir_move_to_uses_load_input;
    case nir_intrinsic_inverse_ballot:
    case nir_intrinsic_is_subgroup_invocation_lt_amd: return nir_move_to_uses_copies;
    case nir_intrinsic_load_constant_orx:
    case nir_intrinsic_load_local_pixel_orx: return moves_always;
    // A load that may not be reordered stays, since sinking it past a write could change what it
    // reads.
    case nir_intrinsic_load_ssbo: return nir_intrinsic_is_reorderable(intrinsic) ? nir_move_to_uses_load_ssbo : 0;
    case nir_intrinsic_load_uniform:
    case nir_intrinsic_load_kernel_input: return nir_move_to_uses_load_uniform;
    default: return 0;
  }
}

// Indices count up from the end of the block. What has moved in front of a user shares its index, and later
// arrivals go in front of all that, so that instructions keep their order.
bool sink_in_block(nir_function_impl& impl, nir_block& block, nir_move_to_uses_options options) {
  const nir_if* branch = nir_block_following_if(&block);
  const nir_instr* condition = branch ? branch->condition.ssa->parent_instr : nullptr;
  nir_instr* end = block.jump();
  bool progress = false;
  unsigned index = 0;
  for (nir_instr *instr = block.instrs.last(), *previous; instr; instr = previous) {
    previous = instr->prev();
    instr->index = ++index;
    if (!nir_can_move_to_uses(*instr, options)) continue;

    // The condition starts without a target so that, unless this block reads it, it ends up last,
    // next to the if. Others without a user here stop in front of `end`.
    nir_instr* target = instr == condition ? nullptr : end;
    for (const nir_src& use : nir_instr_def(instr)->uses) {
      nir_instr* user = use.parent_instr();
      // The highest index is the earliest user. A phi of this block does not count: it reads its
      // operand at the end of a predecessor.
      if (user && user->block == &block && !user->is<nir_phi_instr>() && (!target || user->index > target->index))
        target = user;
    }
    while (target && target->prev()->index == target->index) target = target->prev();
    // In `e, a, b, c(b), d(e, a)` b takes c's index 2, a goes in front of d with index 1, and e,
    // finding a with that index too, goes in front of a: `b, c, e, a, d`.
    progress |= nir_instr_move(target ? nir_before_instr(target) : nir_after_block(&block), instr, &impl);
    instr->index = target ? target->index : 0;
    if (!target) end = instr;
  }
  return progress;
}

}  // namespace

bool nir_can_move_to_uses(const nir_instr& instr, nir_move_to_uses_options options) {
  const uint32_t needed = option_for(instr);
  // Compared for equality because masking it with empty options would give zero.
  return needed == moves_always || (needed & options);
}

bool nir_opt_move_to_uses(nir_shader* shader, nir_move_to_uses_options options) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow | nir_metadata_live_defs},
                          [&](nir_function_impl& impl) {
                            // The walk overwrites the indices even when it moves nothing, so they
                            // are given up before it starts.
                            nir_metadata_preserve(&impl, nir_metadata_all & ~nir_metadata_instr_index);
                            bool progress = false;
                            for (nir_block& block : impl.blocks()) progress |= sink_in_block(impl, block, options);
                            return progress;
                          });
}

}  // namespace brelind
