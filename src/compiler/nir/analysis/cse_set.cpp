/*
 * Keeps one representative for each value and folds later equals into it. add_or_replace looks an
 * instruction up by value, then either makes it the representative or moves its uses to the
 * earlier one. It does not check dominance itself; `may_replace` is the place for that. Moving
 * uses changes the sources of the users, so those have to be added afterwards.
 */
#include "compiler/nir/analysis/cse_set.h"

#include "compiler/nir/core/intrinsic_queries.h"

namespace brelind {
namespace {

bool intrinsic_can_cse(const nir_intrinsic_instr& instr) {
  // clang-format off
  switch (instr.intrinsic) {
    // These cannot move, but after a dominating twin they add nothing.
    case nir_intrinsic_ddx: case nir_intrinsic_ddx_coarse: case nir_intrinsic_ddx_fine:
    case nir_intrinsic_ddy: case nir_intrinsic_ddy_coarse: case nir_intrinsic_ddy_fine:
    case nir_intrinsic_demote: case nir_intrinsic_demote_if:
    case nir_intrinsic_terminate: case nir_intrinsic_terminate_if:
      return true;
    default: return nir_intrinsic_is_reorderable(&instr);
  }
  // clang-format on
}

}  // namespace

bool nir_instr_can_cse(const nir_instr* instr) {
  switch (instr->kind) {
    case nir_instr_type_alu:
    case nir_instr_type_deref:
    case nir_instr_type_tex:
    case nir_instr_type_load_const:
    case nir_instr_type_phi: return true;
    case nir_instr_type_intrinsic: return intrinsic_can_cse(instr->to<nir_intrinsic_instr>());
    case nir_instr_type_debug_info: return instr->to<nir_debug_info_instr>().type == nir_debug_info_string;
    default: return false;
  }
}

nir_instr* nir_cse_set::add_or_replace(nir_instr* instr, condition may_replace) {
  if (!nir_instr_can_cse(instr)) return nullptr;
  nir_instr*& earlier = instrs_.search_or_add(instr).at->key;
  if (earlier == instr || (may_replace && !may_replace(*earlier, *instr))) {
    // The two are equal by value, so swapping the key leaves its place in the set valid.
    earlier = instr;
    return nullptr;
  }

  if (const auto* alu = instr->as<nir_alu_instr>()) {
    auto& kept = earlier->to<nir_alu_instr>();
    // The survivor now serves the users of both, so it is exact if either was.
    kept.exact |= alu->exact;
    kept.fp_fast_math |= alu->fp_fast_math;
  }
  // A demote or terminate has no result, so there are no uses to move.
  if (nir_def* def = nir_instr_def(instr)) nir_def_rewrite_uses(def, nir_instr_def(earlier));
  return earlier;
}

}  // namespace brelind
