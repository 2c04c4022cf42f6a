#include "compiler/nir/opt/control_flow/if_values.h"

#include <optional>

#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

// A builder that is told its function: finding it from the cursor costs a walk up the nesting for each use.
nir_builder builder_at(nir_function_impl& impl, nir_cursor at) {
  nir_builder b(&impl);
  b.cursor = at;
  return b;
}

std::optional<bool> condition_in(const nir_if& branch, const nir_block* block) {
  if (nir_block_dominance_test(branch.first_then_block(), block)) return true;
  if (nir_block_dominance_test(branch.first_else_block(), block)) return false;
  return std::nullopt;
}

// A copy of `alu` that reads `replacement(value)` for each value.
nir_def* clone_with_sources(nir_builder& b, const nir_alu_instr& alu, function_ref<nir_def*(nir_def*)> replacement) {
  auto& copy = nir_instr_clone(b.shader, &alu)->to<nir_alu_instr>();
  copy.no_signed_wrap = copy.no_unsigned_wrap = false;
  for (nir_alu_src& src : copy.src) src.ssa = replacement(src.ssa);
  nir_builder_instr_insert(b, &copy);
  return &copy.def;
}

// Rewrites each use of `value` at which the if's condition is known to `build(builder, condition)`.
bool specialize_uses(nir_function_impl& impl, const nir_if& branch, nir_def& value,
                     function_ref<nir_def*(nir_builder&, bool)> build) {
  bool progress = false;
  for (nir_src& use : removable(value.uses)) {
    if (&use == &branch.condition) continue;
    if (const std::optional<bool> known = condition_in(branch, nir_src_use_block(&use))) {
      nir_builder b = builder_at(impl, nir_before_src(&use));
      nir_src_rewrite(&use, build(b, *known));
      progress = true;
    }
  }
  return progress;
}

bool simplifies_with_constant(const nir_alu_instr& alu, const nir_src& src) {
  return alu.op == nir_op_ior || alu.op == nir_op_iand || alu.op == nir_op_inot || alu.op == nir_op_b2i32 ||
         (alu.op == nir_op_bcsel && &src == &alu.src[0]);
}

bool rewrite_known_condition_uses(nir_function_impl& impl, const nir_if& branch) {
  nir_def* condition = branch.condition.ssa;
  if (condition->bit_size != 1 || condition->is_const() || condition->is_undef()) return false;
  bool progress =
      specialize_uses(impl, branch, *condition, [](nir_builder& b, bool known) { return b.imm_bool(known); });
  for (const nir_src& use : condition->uses) {
    auto* alu = use.user<nir_alu_instr>();
    if (!alu || !simplifies_with_constant(*alu, use)) continue;
    progress |= specialize_uses(impl, branch, alu->def, [&](nir_builder& b, bool known) {
      return clone_with_sources(b, *alu,
                                [&](nir_def* value) { return value == condition ? b.imm_bool(known) : value; });
    });
  }
  return progress;
}

// Uses that read further components are left alone, since copy propagation would undo the change.
// Whether the list may read `value`: false only when it plainly does not. The walk costs no more than the value's
// uses, so that a long chain of branches testing one value stays linear.
bool may_read_in(const nir_cf_node_list& list, nir_def* value) {
  auto use = value->uses.begin();
  for (const nir_cf_node& node : list)
    for (nir_instr& instr : node.each()) {
      if (use == value->uses.end()) return true;
      ++use;
      if (!nir_foreach_src(&instr, [&](const nir_src& src) { return src.ssa != value; })) return true;
    }
  return false;
}

bool rewrite_component_in_branch(nir_function_impl& impl, nir_if& branch, bool then_side, nir_scalar from,
                                 nir_scalar to) {
  if (from.is_const()) return false;
  const nir_cf_node_list& list = nir_if_branch(branch, then_side);
  if (!may_read_in(list, from.def)) return false;
  nir_def* replacement = nullptr;
  for (nir_src& use : removable(from.def->uses)) {
    if (use.is_if()) continue;
    const unsigned block = use.parent_instr()->block->index;
    if (block < nir_first_block(list)->index || block > nir_last_block(list)->index ||
        nir_src_components_read(use) != 1u << from.comp)
      continue;
    if (!replacement) {
      nir_builder b = builder_at(impl, nir_before_cf_node(&branch));
      replacement = b.channel(to);
      if (from.def->num_components > 1)
        replacement =
            b.replace_component(b.undef(from.def->num_components, from.def->bit_size), from.comp, replacement);
    }
    nir_src_rewrite(&use, replacement);
  }
  return replacement;
}

// What a value that is the same throughout the subgroup was computed from; null for other values.
nir_def* broadcast_source(const nir_def* value) {
  const auto* instr = value->as<nir_intrinsic_instr>();
  const bool broadcasts = instr && (instr->intrinsic == nir_intrinsic_read_first_invocation ||
                                    instr->intrinsic == nir_intrinsic_read_invocation ||
                                    (instr->intrinsic == nir_intrinsic_reduce && instr->cluster_size() == 0));
  return broadcasts ? instr->src[0].ssa : nullptr;
}

// Where `x == c` holds for a constant or uniform c, reads c for x.
bool rewrite_uniform_uses(nir_function_impl& impl, nir_if& branch, nir_scalar test, bool accept_inequality) {
  if (test.def->as(nir_op_iand)) {
    const bool first = rewrite_uniform_uses(impl, branch, test.alu_src(0), false);
    return rewrite_uniform_uses(impl, branch, test.alu_src(1), false) || first;
  }
  const bool then_side = test.def->as(nir_op_ieq);
  if (!then_side && !(accept_inequality && test.def->as(nir_op_ine))) return false;

  for (unsigned side : {0, 1}) {
    const nir_scalar uniform = test.alu_src(side), other = test.alu_src(!side);
    if (uniform.is_const()) return rewrite_component_in_branch(impl, branch, then_side, other, uniform);
    const nir_scalar source = {broadcast_source(uniform.def), uniform.comp};
    if (!source.def || nir_scalar_skip_movs_and_vecs(source) != other) continue;
    const bool progress = rewrite_component_in_branch(impl, branch, then_side, other, uniform);
    return (source != other && rewrite_component_in_branch(impl, branch, then_side, source, uniform)) || progress;
  }
  return false;
}

// The branch of `next` in which all uses of the value lie, the else branch for a value without uses; none when they
// lie in both or outside it.
std::optional<bool> only_side_used(const nir_def& value, const nir_if& next) {
  std::optional<bool> side;
  for (const nir_src& use : value.uses) {
    const std::optional<bool> here = condition_in(next, nir_src_use_block(&use));
    if (!here || (side && side != here)) return std::nullopt;
    side = here;
  }
  return side.value_or(false);
}

bool undef_unused_phi_sources(nir_function_impl& impl, nir_if& branch) {
  const nir_if* next = nir_block_following_if(branch.block_after());
  if (!next || next->condition.ssa != branch.condition.ssa) return false;
  bool progress = false;
  for (nir_phi_instr& phi : branch.block_after()->phis()) {
    const std::optional<bool> side = only_side_used(phi.def, *next);
    if (!side || std::ranges::any_of(phi.srcs, [](const nir_phi_src& source) { return source.src.ssa->is_undef(); }))
      continue;
    if (nir_phi_src* unused = phi.src_from(nir_last_block(nir_if_branch(branch, !*side)))) {
      nir_builder b = builder_at(impl, nir_before_cf_node(&branch));
      nir_src_rewrite(&unused->src, b.undef(phi.def.num_components, phi.def.bit_size));
      progress = true;
    }
  }
  return progress;
}

// What a value is on arrival at the loop header from `pred`.
nir_def* value_from(const nir_loop& loop, const nir_block* pred, nir_def* value) {
  const auto* phi = value->as<nir_phi_instr>();
  return phi && phi->block == loop.header() ? phi->src_from(pred)->src.ssa : value;
}

bool is_worth_splitting(const nir_loop& loop, const nir_alu_instr& alu) {
  const nir_op_info& info = alu.info();
  if (nir_op_is_vec_or_mov(alu.op) || nir_alu_instr_is_comparison(&alu) ||
      (info.num_inputs == 1 && info.output_type != info.input_types[0]))
    return false;

  bool reads_phi = false, all_undefined = true, all_constant = true;
  for (const nir_alu_src& src : alu.src) {
    const nir_def* initial = value_from(loop, loop.block_before(), src.ssa);
    if (initial == src.ssa) {
      if (!nir_block_dominance_test(initial->block(), loop.block_before())) return false;
      continue;
    }
    reads_phi = true;
    all_undefined &= initial->is_undef();
    all_constant &= initial->is_const();
  }
  return reads_phi &&
         (all_undefined || all_constant ||
          (alu.def.has_single_use() && nir_is_header_select(alu.def.uses.first()->user<nir_alu_instr>(), true)));
}

// The block that leads back to the header, the end of the body or of the continue construct, when it is the only
// one.
nir_block* loop_continue_block(const nir_loop& loop) {
  const nir_block_set& preds = loop.header()->predecessors;
  if (preds.size() != 2) return nullptr;
  const auto other = std::ranges::find_if(preds, [&](const nir_block* pred) { return pred != loop.block_before(); });
  return other == preds.end() ? nullptr : *other;
}

// Computes an operation on header phis before the loop and at the end of each iteration, and joins the two by a phi.
bool split_header_alu_of_phis(nir_function_impl& impl, const nir_loop& loop, nir_opt_if_options options) {
  nir_block* back_edge = loop_continue_block(loop);
  if (!back_edge || back_edge == loop.header() || !nir_block_has_work(back_edge)) return false;
  bool progress = false;
  for (nir_alu_instr& alu : loop.header()->each<nir_alu_instr>()) {
    if (((options & nir_opt_if_no_64bit_phi_splits) && alu.def.bit_size == 64) || !is_worth_splitting(loop, alu))
      continue;
    auto compute_in = [&](nir_block* pred) {
      nir_builder b = builder_at(impl, nir_after_block_before_jump(pred));
      return nir_phi_input{pred,
                           clone_with_sources(b, alu, [&](nir_def* value) { return value_from(loop, pred, value); })};
    };
    nir_def_replace(&alu.def,
                    nir_insert_phi(loop.header(), {compute_in(loop.block_before()), compute_in(back_edge)}, &impl));
    progress = true;
  }
  return progress;
}

}  // namespace

bool nir_is_header_select(const nir_alu_instr* alu, bool allow_one_other) {
  if (!alu || !alu->info().is_selection()) return false;
  for (unsigned i = 0; i < alu->src.size(); i++) {
    const nir_def* value = alu->src[i].ssa;
    if (!nir_alu_src_is_trivial_ssa(alu, i) || value->block() != alu->block) return false;
    if (!value->as<nir_phi_instr>() && (i == 0 || !std::exchange(allow_one_other, false))) return false;
  }
  return std::ranges::all_of(alu->src[0].ssa->as<nir_phi_instr>()->srcs,
                             [](const nir_phi_src& source) { return source.src.ssa->is_const(); });
}

bool nir_opt_if_propagate_values(nir_function_impl& impl, nir_opt_if_options options) {
  bool progress = false;
  for (nir_cf_node* node : nir_cf_list_nested_ifs_and_loops(impl.body)) {
    if (auto* branch = node->as<nir_if>()) {
      progress |= rewrite_known_condition_uses(impl, *branch);
      progress |= rewrite_uniform_uses(impl, *branch, nir_scalar_skip_movs_and_vecs({branch->condition.ssa, 0}), true);
      progress |= undef_unused_phi_sources(impl, *branch);
    } else {
      progress |= split_header_alu_of_phis(impl, node->to<nir_loop>(), options);
    }
  }
  return progress;
}

}  // namespace brelind
