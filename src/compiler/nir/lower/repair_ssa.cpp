/*
 * Finds definitions with a use they do not dominate and points each such use at the value that
 * reaches its block, through a phi where paths meet. Broken definitions are gathered before the
 * first rewrite, since repairs insert casts into the instruction lists being walked. One phi
 * builder serves them all.
 */
#include "compiler/nir/lower/repair_ssa.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/phi_builder.h"

namespace brelind {
namespace {

// A use in the defining block passes whatever its position there. One in another block that is
// unreachable counts as broken without asking the dominance test.
bool dominates_uses(const nir_def& def) {
  return std::ranges::all_of(def.uses, [&](const nir_src& use) {
    const nir_block* block = nir_src_use_block(&use);
    return block == def.block() || (!nir_block_unreachable_test(block) && nir_block_dominance_test(def.block(), block));
  });
}

// The parent of a deref must be a deref, so a phi in its place is cast back.
nir_def* usable_in_place_of(nir_function_impl& impl, const nir_def& original, nir_def* value, const nir_src& use) {
  const auto* deref = original.as<nir_deref_instr>();
  auto* child = use.user<nir_deref_instr>();
  // Only a deref child that is not itself a cast needs the inserted cast, which carries the
  // original's modes, type and array stride.
  if (!deref || !child || child->deref_type == nir_deref_type_cast) return value;
  return &nir_builder(&impl, nir_before_instr(child))
              .deref_cast(value, deref->modes, deref->type, nir_deref_array_stride(deref))
              ->def;
}

bool repair(nir_function_impl& impl, nir_phi_builder& phis, nir_def& def) {
  dynamic_bitset defining_blocks(impl.num_blocks + 1);
  defining_blocks.set(def.block()->index);
  nir_phi_builder_value* value = phis.add_value(def.num_components, def.bit_size, defining_blocks);
  value->set_block_def(def.block(), &def);

  bool progress = false;
  for (nir_src& use : removable(def.uses)) {
    nir_def* reaching = value->get_block_def(nir_src_use_block(&use));
    if (reaching == &def) continue;
    nir_src_rewrite(&use, usable_in_place_of(impl, def, reaching, use));
    progress = true;
  }
  return progress;
}

}  // namespace

bool nir_impl_repair_ssa(nir_function_impl* impl) {
  nir_metadata_require(impl, nir_metadata_control_flow);
  std::vector<nir_def*> broken;
  for (nir_instr& instr : impl->each())
    nir_foreach_def(&instr, [&](nir_def& def) {
      if (!dominates_uses(def)) broken.push_back(&def);
    });
  if (broken.empty()) return false;

  nir_phi_builder phis(impl);
  bool progress = false;
  for (nir_def* def : broken) progress |= repair(*impl, phis, *def);
  // The builder completes its phis here, so this must follow the last block lookup.
  phis.finish();
  return nir_progress(progress, impl, nir_metadata_control_flow);
}

}  // namespace brelind
