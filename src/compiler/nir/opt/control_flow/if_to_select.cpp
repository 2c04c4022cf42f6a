/*
 * Replaces ifs by straight-line code: the instructions of both branches move in front of the if,
 * and the phis behind it become bcsels on its condition. The walk visits inner ifs first; for each
 * it tries to merge the if into its parent and, failing that, to flatten it. A speculation object
 * carries the caller's limits, and a fresh copy for each attempt adds up the ALU cost of the
 * blocks concerned. Both transformations finish their checks before the first change, so a refused
 * if stays as it was.
 */
#include "compiler/nir/opt/control_flow/if_to_select.h"

#include <climits>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

// As the limit, this does more than lift the budget: textures and terminates are accepted only
// under it.
constexpr unsigned no_limit = UINT_MAX;

// clang-format off
constexpr nir_op free_ops[] = {nir_op_fneg, nir_op_ineg, nir_op_fabs, nir_op_iabs};
// Refused however large the budget, unless the caller or a flatten hint on the if permits them, or
// there is no limit.
constexpr nir_op expensive_ops[] = {
    nir_op_fcos, nir_op_fdiv, nir_op_fexp2, nir_op_flog2, nir_op_fmod, nir_op_fpow, nir_op_frcp, nir_op_frem,
    nir_op_frsq, nir_op_fsin, nir_op_idiv, nir_op_irem, nir_op_udiv};
// Accepted under any limit but 0. Under no_limit the list is not consulted and
// nir_intrinsic_is_reorderable decides instead.
constexpr nir_intrinsic_op harmless_intrinsics[] = {
    nir_intrinsic_ddx, nir_intrinsic_ddx_coarse, nir_intrinsic_ddx_fine, nir_intrinsic_ddy, nir_intrinsic_ddy_coarse,
    nir_intrinsic_ddy_fine, nir_intrinsic_is_helper_invocation, nir_intrinsic_is_sparse_texels_resident,
    nir_intrinsic_load_base_instance, nir_intrinsic_load_draw_id, nir_intrinsic_load_first_vertex,
    nir_intrinsic_load_frag_coord, nir_intrinsic_load_frag_shading_rate, nir_intrinsic_load_front_face,
    nir_intrinsic_load_helper_invocation, nir_intrinsic_load_instance_id, nir_intrinsic_load_layer_id,
    nir_intrinsic_load_local_invocation_id, nir_intrinsic_load_local_invocation_index,
    nir_intrinsic_load_num_subgroups, nir_intrinsic_load_num_workgroups, nir_intrinsic_load_preamble,
    nir_intrinsic_load_sample_id,
    nir_intrinsic_load_sample_mask_in, nir_intrinsic_load_sample_pos, nir_intrinsic_load_sample_pos_or_center,
    nir_intrinsic_load_subgroup_id, nir_intrinsic_load_subgroup_invocation, nir_intrinsic_load_uniform,
    nir_intrinsic_load_vertex_id_zero_base, nir_intrinsic_load_view_index, nir_intrinsic_load_workgroup_id,
    nir_intrinsic_quad_broadcast, nir_intrinsic_quad_swap_diagonal, nir_intrinsic_quad_swap_horizontal,
    nir_intrinsic_quad_swap_vertical, nir_intrinsic_read_invocation, nir_intrinsic_sparse_residency_code_and,
    // The back ends' shader arguments, word-addressed constants and lane permutes.
    nir_intrinsic_load_scalar_arg_amd, nir_intrinsic_load_vector_arg_amd, nir_intrinsic_load_const_vyre,
    nir_intrinsic_lane_permute_16_amd};
// clang-format on

// Decides whether blocks may run unconditionally, and adds up what that costs.
struct speculation {
  unsigned limit;
  bool indirect_load_ok;
  bool expensive_alu_ok;
  // Meaningful only once allows() has returned true for the blocks, since a refusal ends the count
  // early.
  unsigned cost = 0;

  // A flatten hint lifts the restrictions on indirect loads and expensive operations but keeps the
  // limit: with a limit of 0, an fadd in a branch still prevents flattening.
  speculation for_if(const nir_if& branch) const {
    return branch.control == nir_selection_control_flatten ? speculation{limit, true, true} : *this;
  }

  bool allows(const nir_block& block) {
    return std::ranges::all_of(block.instrs, [&](const nir_instr& instr) { return allows(instr); });
  }

  bool allows(const nir_instr& instr) {
    switch (instr.kind) {
      case nir_instr_type_deref:
      case nir_instr_type_load_const:
      case nir_instr_type_undef:
      case nir_instr_type_debug_info: return true;
      case nir_instr_type_tex: return limit == no_limit;
      // Without a limit allows_alu is skipped, so the cost stays 0.
      case nir_instr_type_alu: return limit == no_limit || allows_alu(instr.to<nir_alu_instr>());
      case nir_instr_type_intrinsic: return allows_intrinsic(instr.to<nir_intrinsic_instr>());
      // Jumps and calls end here: once hoisted, they would take effect whichever way the condition
      // went.
      default: return false;
    }
  }

  bool allows_alu(const nir_alu_instr& alu) {
    // These cost nothing. With a limit of 0 they are the only ALU instructions accepted, and only
    // if their uses are all phis right behind the branch.
    if (nir_op_is_vec_or_mov(alu.op) || std::ranges::count(free_ops, alu.op)) {
      return limit || std::ranges::all_of(alu.def.uses, [&](const nir_src& use) {
               return use.user<nir_phi_instr>() && use.parent_instr()->block == alu.block->successors[0];
             });
    }
    // An fsat is free too, but not under a limit of 0: fmul, fadd and fsat together cost 2.
    cost += alu.op != nir_op_fsat;
    return limit && (expensive_alu_ok || !std::ranges::count(expensive_ops, alu.op));
  }

  // Being const, this judges intrinsics without adding to the cost; only ALU instructions count
  // towards the limit.
  bool allows_intrinsic(const nir_intrinsic_instr& instr) const {
    // Terminates have side effects, but hoist_branch makes them depend on the condition of the if.
    if (limit == no_limit)
      return instr.intrinsic == nir_intrinsic_terminate || instr.intrinsic == nir_intrinsic_terminate_if ||
             nir_intrinsic_is_reorderable(&instr);
    switch (instr.intrinsic) {
      case nir_intrinsic_load_deref:
        return instr.deref()->mode_must_be(nir_var_uniform | nir_var_shader_in | nir_var_image) &&
               (indirect_load_ok || !nir_deref_instr_has_indirect(instr.deref()));
      case nir_intrinsic_load_ubo:
      case nir_intrinsic_load_ubo_vec4:
      case nir_intrinsic_load_global_constant:
        // A constant offset is not enough: the hoisted load also runs when its branch would not
        // have been taken, so the access itself must permit speculation.
        return (indirect_load_ok || instr.src.back().ssa->is_const()) && (instr.access() & ACCESS_CAN_SPECULATE);
      // Its address comes first, the element index after it.
      case nir_intrinsic_load_constant_orx:
        return (indirect_load_ok || instr.src[0].ssa->is_const()) && (instr.access() & ACCESS_CAN_SPECULATE);
      // A swizzle that reads inactive invocations gets the same value whichever invocations take the branch.
      case nir_intrinsic_masked_swizzle_amd:
      case nir_intrinsic_quad_swizzle_amd: return limit && instr.fetch_inactive();
      default: return limit && std::ranges::count(harmless_intrinsics, instr.intrinsic);
    }
  }

  // With a budget of 8, a cost of 9 is refused unless the if carries the flatten hint.
  bool is_worth_it(const nir_if& branch, unsigned budget) const {
    return cost <= budget || branch.control == nir_selection_control_flatten;
  }
};

// The source from the outer else branch in a phi that uses `inner_phi`, if it repeats the inner else value.
nir_src* repeated_else_source(const nir_src& use, const nir_phi_instr& inner_phi, const nir_if& inner,
                              const nir_if& outer) {
  // Relies on both else lists being single blocks, so that the first else block is also the
  // predecessor named in the phis. A phi elsewhere than behind the outer if has no source from it
  // and yields null.
  const auto* user = use.user<nir_phi_instr>();
  nir_phi_src* source = user ? user->src_from(outer.first_else_block()) : nullptr;
  return source && source->src.ssa == inner_phi.src_from(inner.first_else_block())->src.ssa ? &source->src : nullptr;
}

// if (a) { if (b) X }  becomes  if (b && a) X; if (a) {}
bool collapse_into_parent(nir_function_impl& impl, nir_if& inner, const speculation& rules) {
  nir_if* outer = inner.parent->as<nir_if>();
  if (!outer || outer->control == nir_selection_control_dont_flatten || outer->block_before()->jump()) return false;
  nir_block *first = inner.block_before(), *last = inner.block_after();
  // The outer then list must be exactly first, inner and last, with nothing but phis in last. Code
  // in either else branch would have to run under a condition other than b && a.
  if (first != outer->first_then_block() || last != outer->last_then_block() ||
      !nir_cf_list_is_empty_block(outer->else_list) || !nir_cf_list_is_empty_block(inner.else_list) ||
      nir_cf_list_is_empty_block(inner.then_list) ||
      (!last->instrs.empty() && !last->instrs.last()->is<nir_phi_instr>()))
    return false;

  // Collected now and rewritten later, because a rewrite alters the use list being walked and a
  // later check may still refuse.
  std::vector<std::pair<nir_src*, nir_def*>> redirected;
  // When a is false, the merged if takes its else side. Given x = phi(1, 0) behind the inner if
  // and y = phi(x, 0) behind the outer, x is then 0, so y can read x on both sides. Other uses are
  // tolerated only if the outer if is marked for flattening.
  for (nir_phi_instr& phi : last->phis()) {
    for (const nir_src& use : phi.def.uses) {
      if (nir_src* source = repeated_else_source(use, phi, inner, *outer))
        redirected.emplace_back(source, &phi.def);
      else if (outer->control != nir_selection_control_flatten)
        return false;
    }
  }
  speculation check = rules.for_if(*outer);
  // The first block will run with no condition at all, so no_limit must not let terminates or
  // textures through here. Capping at 1 selects the stricter rules, while a limit of 0 stays 0;
  // the budget is still the full limit.
  check.limit = std::min(rules.limit, 1u);
  if (!check.allows(*first) || !check.is_worth_it(*outer, rules.limit)) return false;

  for (const auto& [source, value] : redirected) nir_src_rewrite(source, value);
  nir_builder b(&impl, nir_after_block(first));
  // Placed at the end of the first block, where both conditions are available, and moved out along
  // with it.
  nir_src_rewrite(&inner.condition, b.iand(inner.condition.ssa, outer->condition.ssa));
  nir_cf_list moved = nir_cf_cut(outer->then_list, impl);
  nir_cf_paste(moved, nir_before_cf_node(outer), impl);
  return true;
}

// Moves one branch in front of the if in its original order, so each value is still defined before
// its uses.
void hoist_branch(nir_builder& b, nir_if& branch, bool then_side) {
  auto taken = [&] { return then_side ? branch.condition.ssa : b.inot(branch.condition.ssa); };
  for (nir_instr& instr : removable(nir_first_block(nir_if_branch(branch, then_side))->instrs)) {
    b.cursor = nir_before_cf_node(&branch);
    if (instr.as(nir_intrinsic_terminate)) {
      b.discard_if(taken());
      nir_instr_remove(&instr);
      continue;
    }
    // The terminate's own condition may come from this branch, but it has been hoisted by now and
    // can be read in front of the if.
    if (nir_intrinsic_instr* terminate = instr.as(nir_intrinsic_terminate_if))
      nir_src_rewrite(&terminate->src[0], b.iand(terminate->src[0].ssa, taken()));
    nir_instr_move(nir_before_cf_node(&branch), &instr, b.impl);
  }
}

bool flatten(nir_function_impl& impl, nir_if& branch, const speculation& rules) {
  if (branch.control == nir_selection_control_dont_flatten || !branch.then_list.is_singular() ||
      !branch.else_list.is_singular())
    return false;
  speculation check = rules.for_if(branch);
  const nir_block *then_block = branch.first_then_block(), *else_block = branch.first_else_block();
  // One counter covers both branches: with a limit of 4, costs of 3 and 2 add up to 5 and are
  // refused.
  if (!check.allows(*then_block) || !check.allows(*else_block) || !check.is_worth_it(branch, rules.limit)) return false;

  nir_builder b(&impl, nir_before_cf_node(&branch));
  hoist_branch(b, branch, true);
  hoist_branch(b, branch, false);
  b.cursor = nir_before_cf_node(&branch);
  // Each replacement takes the phi out of the block, which ends the loop. It must precede the
  // removal of the if, as the sources are looked up by its branch blocks.
  while (nir_phi_instr* phi = branch.block_after()->phis().first)
    nir_def_replace(&phi->def, b.bcsel(branch.condition.ssa, phi->src_from(then_block)->src.ssa,
                                       phi->src_from(else_block)->src.ssa));
  nir_cf_node_remove(&branch, b.impl);
  return true;
}

// Each if after those it holds, so that nests flatten from the inside out.
bool flatten_list(nir_function_impl& impl, const speculation& rules) {
  bool progress = false;
  // An if behind a jump is skipped, since hoisted code would land after that jump. A successful
  // merge ends the visit; the parent comes later in the list and can then be flattened itself.
  for (nir_cf_node* node : nir_cf_list_nested_ifs_and_loops(impl.body))
    if (auto* branch = node->as<nir_if>(); branch && !branch->block_before()->jump())
      progress |= collapse_into_parent(impl, *branch, rules) || flatten(impl, *branch, rules);
  return progress;
}

}  // namespace

bool nir_opt_if_to_select(nir_shader* shader, unsigned limit, bool indirect_load_ok, bool expensive_alu_ok) {
  const speculation rules = {limit, indirect_load_ok, expensive_alu_ok};
  return nir_run_on_impls(shader, {}, [&](nir_function_impl& impl) { return flatten_list(impl, rules); });
}

}  // namespace brelind
