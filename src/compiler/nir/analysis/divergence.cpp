/*
 * Walks the structured control flow in program order and marks values, blocks and loops as
 * divergent. The supplied rule judges ordinary instructions, while the walk settles phis itself
 * from the way the invocations split. Loop bodies are swept again until no header phi changes.
 * State travels in a divergence_walk that is copied inwards, and its findings are merged outwards.
 * Block indices must be current, since is_invariant orders values by them.
 */
#include "compiler/nir/analysis/divergence.h"

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/metadata.h"

namespace brelind {
namespace {

bool is_invariant(const nir_def* value, const nir_loop* loop) {
  // With a header of index 4, a value from block 2 lies before the loop. One from a nested loop
  // fails the second test, even if it is invariant there.
  return value->block()->index < loop->header()->index ||
         (value->invariant_in_loop && value->block()->enclosing_loop() == loop);
}

bool srcs_are_invariant(nir_instr& instr, const nir_loop* loop) {
  return nir_foreach_src(&instr, [&](nir_src& src) { return is_invariant(src.ssa, loop); });
}

bool has_divergent_source(nir_phi_instr& phi) {
  return std::ranges::any_of(phi.srcs, [](const nir_phi_src& source) { return nir_src_divergent_at_use(&source.src); });
}

// Whether the sources, apart from that of `ignored`, are not all one value.
bool sources_differ(const nir_phi_instr& phi, const nir_block* ignored = nullptr) {
  const nir_def* only = nullptr;
  for (const nir_phi_src& source : phi.srcs) {
    if (source.pred == ignored) continue;
    if (only && only != source.src.ssa) return true;
    only = source.src.ssa;
  }
  return false;
}

// The walk is copied for each branch and each loop body.
struct divergence_walk {
  const nir_function_impl* impl = nullptr;
  nir_divergence_rule rule = nullptr;
  const nir_loop* loop = nullptr;
  bool in_single_pass_loop = false;
  bool cf_divergent = false;  // within this iteration of the loop
  bool saw_divergent_continue = false;
  bool saw_divergent_break = false;
  bool fresh_visit = true;       // marks are reset, where later visits only add to them
  bool use_site_checks = false;  // only needed once a loop with a divergent break lies behind

  bool is_divergent(const nir_src& src) const {
    return use_site_checks ? nir_src_divergent_at_use(&src) : src.ssa->divergent;
  }

  void visit(const nir_cf_node_list& list) {
    for (nir_cf_node& node : list) {
      if (auto* block = node.as<nir_block>()) visit(*block);
      if (auto* branch = node.as<nir_if>()) visit(*branch);
      if (auto* inner = node.as<nir_loop>()) visit(*inner);
    }
  }

  bool computes_invariant(nir_instr& instr) const {
    // False outside loops. In a body that runs at most once, everything is invariant.
    if (!loop || in_single_pass_loop) return in_single_pass_loop;
    const auto* intrinsic = instr.as<nir_intrinsic_instr>();
    // An intrinsic that cannot be reordered may give something new on each iteration, even from
    // the same sources.
    return (!intrinsic || nir_intrinsic_is_reorderable(intrinsic)) && srcs_are_invariant(instr, loop);
  }

  void visit(nir_block& block) {
    for (nir_instr& instr : block.instrs) {
      nir_def* def = nir_instr_def(&instr);
      if (!def || instr.is<nir_phi_instr>()) continue;
      if (fresh_visit) def->invariant_in_loop = computes_invariant(instr);
      // After the first visit a mark can only go from false to true, which is what makes the
      // repeated sweeps end.
      if (fresh_visit || !def->divergent)
        def->divergent = rule(*impl, instr, [&](const nir_src& src) { return is_divergent(src); });
    }
    saw_divergent_break |= cf_divergent && block.ends_in(nir_jump_break);
    saw_divergent_continue |= cf_divergent && block.ends_in(nir_jump_continue);
    block.divergent = cf_divergent || saw_divergent_continue || saw_divergent_break;
  }

  void visit(nir_if& branch) {
    const bool splits = is_divergent(branch.condition);
    // Both sides start from this copy, so a divergent break in one does not mark the blocks of the
    // other.
    divergence_walk entry = *this;
    entry.cf_divergent |= splits;
    for (const nir_cf_node_list* list : {&branch.then_list, &branch.else_list}) {
      divergence_walk side = entry;
      side.visit(*list);
      saw_divergent_continue |= side.saw_divergent_continue;
      saw_divergent_break |= side.saw_divergent_break;
      use_site_checks |= side.use_site_checks;
    }
    // Invocations that continued will be back, so a later break is taken by only some of those in
    // the loop. A divergent break needs no such mark: those still inside move on together.
    cf_divergent |= saw_divergent_continue;

    const bool ignores_undef =
        impl->function->shader->options->divergence_options & nir_divergence_ignore_undef_phi_sources;
    for (nir_phi_instr& phi : branch.block_after()->phis()) {
      if (fresh_visit) {
        phi.def.divergent = false;
        // With an invariant condition, the same side is taken on each iteration.
        phi.def.invariant_in_loop = loop && is_invariant(branch.condition.ssa, loop) && srcs_are_invariant(phi, loop);
      }
      const auto defined =
          std::ranges::count_if(phi.srcs, [](const nir_phi_src& source) { return !source.src.ssa->is_undef(); });
      // With the option, a phi of x and undef may be taken as x on both sides.
      phi.def.divergent |= has_divergent_source(phi) || (splits && !(ignores_undef && defined <= 1));
    }
  }

  // Returns whether a header phi became divergent, which calls for another sweep.
  bool update_header_phis(const nir_loop& node) const {
    bool changed = false;
    for (nir_phi_instr& phi : node.header()->phis()) {
      if (phi.def.divergent) continue;
      // The entry edge is left out because the invocations enter together. Different values on two
      // continue edges matter once some invocations continue early.
      phi.def.divergent =
          has_divergent_source(phi) || (saw_divergent_continue && sources_differ(phi, node.block_before()));
      changed |= phi.def.divergent;
    }
    return changed;
  }

  void visit(nir_loop& node) {
    assert(!node.has_continue_construct());
    for (nir_phi_instr& phi : node.header()->phis()) {
      phi.def.invariant_in_loop = false;
      // Starts from the entry value alone; what the back edges bring is not known until the body
      // has been swept.
      phi.def.divergent =
          (!fresh_visit && phi.def.divergent) || nir_src_divergent_at_use(&phi.src_from(node.block_before())->src);
    }

    divergence_walk body = {.impl = impl,
                            .rule = rule,
                            .loop = &node,
                            .in_single_pass_loop = node.header()->predecessors.size() == 1,
                            .fresh_visit = fresh_visit,
                            .use_site_checks = use_site_checks};
    do {
      body.visit(node.body);
      // A divergent continue can leave cf_divergent set, but the next sweep begins at the header
      // again. The two saw flags are kept.
      body.cf_divergent = body.fresh_visit = false;
    } while (body.update_header_phis(node));
    node.has_divergent_continue = body.saw_divergent_continue;
    // Has to be stored before the exit phis are judged, as nir_src_divergent_at_use reads it.
    node.has_divergent_break = body.saw_divergent_break;
    use_site_checks |= body.use_site_checks || node.has_divergent_break;

    for (nir_phi_instr& phi : node.block_after()->phis()) {
      if (fresh_visit) phi.def.divergent = phi.def.invariant_in_loop = false;
      // If one invocation leaves at i = 2 and another at i = 5, a phi whose one source is i still
      // differs between them.
      phi.def.divergent |= has_divergent_source(phi) ||
                           (node.has_divergent_break && (sources_differ(phi) || !srcs_are_invariant(phi, &node)));
    }
  }
};

bool lies_within(const nir_cf_node* node, const nir_loop* loop) {
  while (node && node != loop) node = node->parent;
  return node;
}

}  // namespace

bool nir_src_divergent_at_use(const nir_src* src) {
  if (src->ssa->divergent) return true;
  const nir_block* use = nir_src_use_block(src);
  // A value can be invariant only in its innermost loop.
  bool invariant = src->ssa->invariant_in_loop;
  // Climbs from the value's loop to the first one that also holds the use. Invariance excuses the
  // innermost loop alone: a value read after two nested loops is still divergent if the outer one
  // has a divergent break.
  for (const nir_loop* loop = src->ssa->block()->enclosing_loop(); loop && !lies_within(use, loop);
       loop = loop->enclosing_loop())
    if (!std::exchange(invariant, false) && loop->has_divergent_break) return true;
  return false;
}

void nir_analyze_vertex_divergence(nir_shader* shader) { nir_analyze_divergence(shader, nir_instr_is_divergent); }

void nir_analyze_divergence(nir_shader* shader, nir_divergence_rule rule) {
  // These marks say nothing about the invocations of a subgroup, which is what the flag promises.
  shader->info.divergence_analysis_run = false;
  for (nir_function_impl& impl : shader->impls()) {
    nir_metadata_require(&impl, nir_metadata_block_index);
    divergence_walk{.impl = &impl, .rule = rule}.visit(impl.body);
  }
}

}  // namespace brelind
