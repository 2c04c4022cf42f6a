#include "compiler/nir/opt/control_flow/remove_phis.h"

#include "compiler/nir/analysis/instr_equality.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

bool is_available_in(const nir_def* value, const nir_block* block) {
  return nir_block_dominance_test(value->block(), block);
}

bool can_recompute_in(const nir_def* value, const nir_block* block) {
  const auto* alu = value->as<nir_alu_instr>();
  if (!alu) return value->is_const();
  return std::ranges::all_of(alu->src, [&](const nir_src& src) { return is_available_in(src.ssa, block); });
}

bool is_same_value(const nir_def* a, const nir_def* b) {
  if (a == b) return true;
  const auto *x = a->as<nir_alu_instr>(), *y = b->as<nir_alu_instr>();
  const bool comparable =
      x && y ? x->exact == y->exact && x->fp_fast_math == y->fp_fast_math : a->is_const() && b->is_const();
  return comparable && nir_instrs_equal(a->parent_instr, b->parent_instr);
}

// The single value that a phi carries, ignoring undefined sources and its own back edge; null when there are more.
nir_def* only_value(nir_builder& b, nir_phi_instr& phi) {
  nir_def* value = nullptr;
  for (const nir_phi_src& source : phi.srcs) {
    if (source.src.ssa == &phi.def || source.src.ssa->is_undef()) continue;
    if (!value) value = source.src.ssa;
    if (!is_same_value(value, source.src.ssa)) return nullptr;
  }

  nir_block* dominator = phi.block->imm_dom;
  if (!value || !dominator) return b.undef(phi.def.num_components, phi.def.bit_size);
  if (is_available_in(value, dominator)) return value;
  if (!can_recompute_in(value, dominator)) return nullptr;
  nir_instr* copy = nir_instr_clone(b.shader, value->parent_instr);
  nir_instr_insert(nir_after_block_before_jump(dominator), copy, b.impl);
  return nir_instr_def(copy);
}

// A phi that reads one that goes may carry a single value then, though the walk has passed it: such phis are looked
// at again at once. A nest of loops whose phis each read those of the loop within lost one level in each round of the
// optimisation loop otherwise.
bool remove_trivial_phis(nir_function_impl& impl) {
  nir_builder b(&impl);
  bool progress = false;
  std::vector<nir_phi_instr*> phis, again;
  for (nir_phi_instr& phi : impl.each<nir_phi_instr>()) phis.push_back(&phi);
  for (nir_phi_instr* first : phis) {
    for (again.push_back(first); !again.empty();) {
      nir_phi_instr& phi = *again.back();
      again.pop_back();
      nir_def* value = phi.is_inserted() ? only_value(b, phi) : nullptr;
      if (!value) continue;
      for (const nir_src& use : phi.def.uses)
        if (auto* user = use.user<nir_phi_instr>(); user && user != &phi) again.push_back(user);
      nir_def_replace(&phi.def, value);
      progress = true;
    }
  }
  return progress;
}

}  // namespace

bool nir_opt_remove_phis(nir_shader* shader) {
  return nir_run_on_impls(shader, {.needs = nir_metadata_control_flow, .keeps = nir_metadata_control_flow},
                          remove_trivial_phis);
}

}  // namespace brelind
