/*
 * Gives values defined in a loop and used after it a phi in the block that follows the loop, and
 * sends the outside uses through that phi. Derefs are rebuilt near their uses instead. On request,
 * values that are the same in every iteration are skipped; a forward walk marks these in the pass
 * flags before a backward walk closes the rest. Inside and outside are told apart by block index,
 * so the indices must be valid before a loop is handled.
 */
#include "compiler/nir/lower/control/loop_closed_ssa.h"

#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"

namespace brelind {

namespace {

// Kept in the pass flags, for the loop being closed.
enum invariance : uint8_t { unknown, invariant, varying };

class loop_closer {
 public:
  loop_closer(nir_function_impl& impl, nir_loop& loop, bool skip_invariants, bool skip_bool_invariants)
      : impl_(impl),
        loop_(loop),
        exit_(*loop.block_after()),
        skip_invariants_(skip_invariants),
        skip_bools_(skip_bool_invariants) {}

  bool run() {
    if (skip_invariants_) {
      // A header with one predecessor has no back edge, so the body never repeats and no value can
      // vary between iterations.
      if (loop_.header()->predecessors.size() == 1) return false;
      // Flags left by earlier passes are cleared first, since a source counts as invariant by its
      // flag alone.
      for (nir_instr& instr : loop_.each()) instr.pass_flags = unknown;
      for (nir_instr& instr : loop_.each()) instr.pass_flags = is_invariant(instr) ? invariant : varying;
    }

    // Backwards, because rebuilding a deref after the loop adds uses of the values before it.
    bool progress = false;
    for (nir_block& block : loop_.blocks_reversed()) {
      // Copied because closing a value can remove derefs from the block; those already gone are
      // passed over below.
      std::vector<nir_instr*> instrs;
      for (nir_instr& instr : block.instrs.reversed()) instrs.push_back(&instr);
      for (nir_instr* instr : instrs)
        if (instr->is_inserted()) nir_foreach_def(instr, [&](nir_def& value) { progress |= close(value); });
    }
    return progress;
  }

 private:
  bool contains(const nir_block* block) const {
    return block->index > loop_.block_before()->index && block->index < exit_.index;
  }

  // Sources come earlier in the loop, but for those of loop phis, which are varying and not followed.
  bool is_invariant(const nir_src& src) const {
    return !contains(src.ssa->block()) || src.ssa->parent_instr->pass_flags == invariant;
  }

  bool is_invariant(nir_instr& instr) const {
    if (instr.is<nir_call_instr>()) return false;
    if (auto* intrinsic = instr.as<nir_intrinsic_instr>(); intrinsic && !nir_intrinsic_is_reorderable(intrinsic))
      return false;
    if (instr.is<nir_phi_instr>()) {
      // A phi that follows an if also depends on which side ran, so the condition must be
      // invariant along with the sources. Phis in other places, such as a loop header, count as
      // varying.
      const nir_if* branch = instr.block->prev() ? instr.block->prev()->as<nir_if>() : nullptr;
      if (!branch || !is_invariant(branch->condition)) return false;
    }
    return nir_foreach_src(&instr, [&](const nir_src& src) { return is_invariant(src); });
  }

  // A phi in the exit block uses its sources in its predecessors, which are inside.
  bool escapes(const nir_src& use) const { return !contains(nir_src_use_block(&use)); }

  bool close(nir_def& value) {
    // Invariant one-bit values are still closed unless the caller asked to skip Booleans as well.
    if (skip_invariants_ && value.parent_instr->pass_flags == invariant && (value.bit_size != 1 || skip_bools_))
      return false;
    if (std::none_of(value.uses.begin(), value.uses.end(), [&](const nir_src& use) { return escapes(use); }))
      return false;
    if (auto* deref = value.as<nir_deref_instr>()) return nir_deref_remove_or_rematerialize(deref, &impl_);

    nir_phi_instr* phi = nir_phi_instr_create(impl_.function->shader);
    nir_def_init(phi, &phi->def, value.num_components, value.bit_size);
    // The loop's exits all supply the same value, so the phi merely marks the boundary.
    for (nir_block* pred : nir_block_get_predecessors_sorted(&exit_)) nir_phi_instr_add_src(phi, pred, &value);
    nir_instr_insert(nir_before_block(&exit_), phi, &impl_);
    for (nir_src& use : removable(value.uses))
      if (escapes(use)) nir_src_rewrite(&use, &phi->def);
    return true;
  }

  nir_function_impl& impl_;
  nir_loop& loop_;
  nir_block& exit_;
  bool skip_invariants_;
  bool skip_bools_;
};

}  // namespace

bool nir_convert_to_loop_closed_ssa(nir_shader* shader, bool skip_invariants, bool skip_bool_invariants) {
  const nir_pass_metadata metadata = {.needs = nir_metadata_block_index, .keeps = nir_metadata_control_flow};
  return nir_run_on_impls(shader, metadata, [&](nir_function_impl& impl) {
    // The block after an inner loop comes before the block after the outer one.
    bool progress = false;
    // A phi added after an inner loop lies within the outer loop, and is closed in its turn when
    // the outer one is reached.
    for (const nir_block& block : impl.blocks())
      if (nir_loop* loop = block.prev() ? block.prev()->as<nir_loop>() : nullptr)
        progress |= loop_closer(impl, *loop, skip_invariants, skip_bool_invariants).run();
    return progress;
  });
}

void nir_convert_loop_to_loop_closed_ssa(nir_loop* loop, nir_function_impl* impl) {
  // Called outside the pass runner, which would otherwise have provided the block indices.
  nir_metadata_require(impl, nir_metadata_block_index);
  loop_closer(*impl, *loop, false, false).run();
}

}  // namespace brelind
