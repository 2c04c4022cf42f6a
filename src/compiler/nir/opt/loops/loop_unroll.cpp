#include "compiler/nir/opt/loops/loop_unroll.h"

#include <deque>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/control/registers_to_ssa.h"
#include "compiler/nir/opt/loops/loop_pieces.h"

namespace brelind {
namespace {

using outcome = nir_loop_pieces::outcome;

// The cost that an unrolled loop may have, for each iteration that the limit allows.
constexpr uint64_t cost_per_allowed_iteration = 26;
// A loop whose body ends in a break runs once; each exit before that nests all that follows it.
constexpr size_t max_wrapper_exits = 3;

// Whether an array or pointer-as-array step of the chain takes an index that is not a constant. The pointer under a
// cast is no such step.
bool indexes_by_variable(const nir_deref_instr* deref) {
  for (; deref; deref = deref->parent_deref())
    if (deref->has_index() && !deref->array_index.ssa->is_const()) return true;
  return false;
}

// A load whose latency could be hidden behind the other iterations.
bool is_slow_load(nir_instr& instr) {
  if (const auto* tex = instr.as<nir_tex_instr>())
    return std::ranges::any_of(tex->src, [](const nir_src& src) { return !src.ssa->is_const(); });
  const auto* access = instr.as<nir_intrinsic_instr>();
  switch (access ? access->intrinsic : nir_num_intrinsics) {
    case nir_intrinsic_load_ubo:
    case nir_intrinsic_load_ssbo: return !access->src[1].ssa->is_const();
    case nir_intrinsic_load_global: return true;
    case nir_intrinsic_load_deref:
    case nir_intrinsic_store_deref:
      return access->deref()->mode_may_be(nir_var_mem_ubo | nir_var_mem_ssbo | nir_var_mem_global) &&
             indexes_by_variable(access->deref());
    default: return false;
  }
}

bool can_pipeline_loads(const nir_loop& loop) {
  if (!loop.info->iterations_exact) return false;
  bool found = false;
  for (const nir_cf_node& node : loop.body) {
    if (const auto* block = node.as<nir_block>())
      found |= std::ranges::any_of(block->instrs, is_slow_load);
    else if (&node != loop.info->limiting_exit->exit_if)
      return false;
  }
  return found;
}

// Whether the limits of the options, or the loop's own control, allow unrolling it.
bool loop_unroll_allowed(const nir_loop& loop, const nir_shader_compiler_options& options) {
  if (loop.control != nir_loop_control_none) return loop.control == nir_loop_control_unroll;
  const nir_loop_info& info = *loop.info;
  unsigned limit = options.unroll_max_iterations;
  if (options.unroll_max_iterations_loads && can_pipeline_loads(loop))
    limit = options.unroll_max_iterations_loads;
  else if (options.unroll_max_iterations_fp64 && info.uses_soft_fp64)
    limit = options.unroll_max_iterations_fp64;

  // In 64 bits, so that a costly body cannot wrap round to a small product.
  const uint64_t iterations = info.limiting_exit ? info.max_iterations : info.guessed_iterations;
  return iterations <= limit && ((info.wants_full_unroll && !info.guessed_iterations) ||
                                 info.cost_estimate * iterations <= limit * cost_per_allowed_iteration);
}

// Loop analysis looks at the jumps within ifs only.
bool has_unreachable_tail(const nir_loop& loop) {
  return std::ranges::any_of(loop.body, [](const nir_cf_node& node) {
    const auto* block = node.as<nir_block>();
    return block && block->jump() &&
           (block->next() || !(block->ends_in(nir_jump_break) || block->ends_in(nir_jump_continue)));
  });
}

// A counted exit other than the limiting one, with nothing to do when it does not leave, never fires before the
// limiting one.
bool is_trivial_terminator(const nir_loop_info& info, const nir_loop_exit& exit) {
  return &exit != info.limiting_exit && !exit.count_inexact &&
         nir_cf_list_is_empty_block(nir_if_branch(*exit.exit_if, exit.continue_from_then));
}

// Removes those exits with their ifs, and from the loop's record, so that the unroll forms count only the others.
bool remove_trivial_terminators(nir_function_impl& impl, nir_loop_info& info) {
  size_t kept = 0, limiting = 0;
  for (nir_loop_exit& exit : info.exits) {
    if (is_trivial_terminator(info, exit)) {
      nir_block_resolve_phis(exit.exit_if->block_after(), impl);
      nir_cf_node_remove(exit.exit_if, &impl);
      continue;
    }
    if (&exit == info.limiting_exit) limiting = kept;
    info.exits[kept++] = exit;
  }
  if (kept == info.exits.size()) return false;
  info.exits.resize(kept);
  info.limiting_exit = &info.exits[limiting];
  return true;
}

// The exact, two-exit and inexact forms: the loop's exits nest what follows them in the branch that stays, as long as
// they may still fire, for as many iterations as the limiting exit allows, and then that exit leaves.
void unroll_counted(nir_function_impl& impl, nir_loop& loop) {
  const nir_loop_info& info = *loop.info;
  nir_loop_pieces pieces(impl, loop);
  for (uint64_t i = 0; i <= info.max_iterations; i++) {
    pieces.add_iteration([&](const nir_loop_exit& exit) {
      if (&exit == info.limiting_exit && i == info.max_iterations) return outcome::leaves;
      return exit.count_inexact ? outcome::tested : outcome::stays;
    });
  }
}

// A loop whose body ends in a break becomes its body, each exit nesting what follows it in the branch that stays.
void unroll_wrapper_loop(nir_function_impl& impl, nir_loop& loop) {
  nir_loop_pieces(impl, loop).add_iteration([](const nir_loop_exit&) { return outcome::tested; });
}

// Whether a loop that runs once can be laid out in place of itself: its one exit tested first, and no other way back.
bool can_unwrap(const nir_loop& loop) {
  const nir_loop_info& info = *loop.info;
  return info.max_iterations == 1 && info.exits.size() == 1 && !info.limiting_exit->count_inexact &&
         loop.header()->predecessors.size() == 2;
}

// Whether the block lies in what the function holds, rather than in a list cut out of it; a block after the loop finds
// the node that held the loop soon.
bool is_attached(const nir_block* block, const nir_cf_node* loop_parent) {
  const nir_cf_node* node = block;
  for (; node->parent; node = node->parent)
    if (node == loop_parent) return true;
  return node->as<nir_function_impl>() != nullptr;
}

// The sources of the instructions and ifs of a cut-out list, through the table.
void remap_sources(const nir_cf_list& piece, const nir_remap_table& copies) {
  if (piece.list.empty()) return;
  auto remap = [&](nir_src& src) {
    if (nir_def* copy = copies.find(src.ssa)) nir_src_rewrite(&src, copy);
    return true;
  };
  for (nir_block& block : nir_block_range{nir_first_block(piece.list)}) {
    for (nir_instr& instr : block.instrs) nir_foreach_src(&instr, remap);
    if (nir_if* branch = nir_block_following_if(&block)) remap(branch->condition);
  }
}

// A loop that runs once becomes what runs before its exit, the branch that stays and the rest of the body, moved in
// place; then a copy of what runs before the exit, with the values that the loop carries round, and the branch that
// leaves, moved. Only what runs before the exit is copied, so a nest of such loops costs its size, where copying each
// level's body cost the size of all the levels within it.
void unwrap(nir_function_impl& impl, nir_loop& loop) {
  const nir_loop_exit& exit = *loop.info->limiting_exit;
  nir_if& test = *exit.exit_if;
  nir_cf_node* loop_parent = loop.parent;
  struct carried {
    nir_phi_instr* phi;
    nir_def* initial;
    nir_def* next;
  };
  // What each phi holds in the second pass: what the first carried round, or what another phi held in the first.
  std::vector<carried> phis;
  auto initial = [&](const nir_phi_instr& phi) { return phi.src_from(loop.block_before())->src.ssa; };
  for (nir_phi_instr& phi : loop.header()->phis()) {
    nir_def* next = phi.src_from(loop.last_body_block())->src.ssa;
    if (const auto* other = next->as<nir_phi_instr>(); other && other->block == loop.header()) next = initial(*other);
    phis.push_back({&phi, initial(phi), next});
  }
  // The block after the loop has one predecessor, the end of the branch that leaves.
  std::vector<std::pair<nir_phi_instr*, nir_def*>> results;
  for (nir_phi_instr& phi : loop.block_after()->phis()) results.emplace_back(&phi, phi.srcs.first()->src.ssa);

  if (nir_jump_instr* jump = loop.last_body_block()->jump()) nir_jump_remove(jump, &impl);
  nir_block_resolve_phis(test.block_after(), impl);
  nir_cf_node_list& leaving_list = nir_if_branch(test, !exit.continue_from_then);
  nir_jump_remove(nir_last_block(leaving_list)->jump(), &impl);
  nir_cf_list leaving = nir_cf_cut(leaving_list, impl);
  nir_cf_list staying = nir_cf_cut(nir_if_branch(test, exit.continue_from_then), impl);
  nir_cf_list before = nir_cf_cut(nir_after_phis(loop.header()), nir_before_cf_node(&test), impl);
  nir_cf_list rest = nir_cf_cut(nir_after_cf_node(&test), nir_after_cf_list(loop.body), impl);

  // The second pass's copy reads what the first carries round.
  nir_remap_table copies;
  for (const carried& value : phis) copies.add(&value.phi->def, value.next);
  nir_cf_list again;
  if (!before.list.empty()) nir_cf_list_clone(&again, &before, loop_parent, impl, &copies);
  remap_sources(leaving, copies);

  // What follows the loop reads the second pass, and the cut-out first pass reads the values from before the loop.
  if (!before.list.empty()) {
    for (nir_block& block : nir_block_range{nir_first_block(before.list)})
      for (nir_instr& instr : block.instrs)
        nir_foreach_def(&instr, [&](nir_def& value) {
          for (nir_src& use : removable(value.uses))
            if (is_attached(nir_src_use_block(&use), loop_parent)) nir_src_rewrite(&use, copies.find(&value));
          return true;
        });
  }
  for (const carried& value : phis)
    for (nir_src& use : removable(value.phi->def.uses))
      nir_src_rewrite(&use, is_attached(nir_src_use_block(&use), loop_parent) ? value.next : value.initial);
  for (const auto& [phi, source] : results) nir_def_replace(&phi->def, copies.remap(source));

  nir_cf_list remains;
  nir_cursor at = nir_cf_list_extract(&remains, nir_before_cf_node(&loop), nir_after_cf_node(&loop), &impl);
  nir_cf_list_delete(&remains);
  for (nir_cf_list* piece : {&before, &staying, &rest, &again, &leaving}) at = nir_cf_paste(*piece, at, impl);
}

// Whether the deref indexes a local array by a counter that has passed its end after so many iterations.
bool is_out_of_bounds_after(const nir_loop_info& info, const nir_deref_instr* deref, unsigned iterations) {
  if (!deref->mode_must_be(nir_var_function_temp | nir_var_shader_temp)) return false;
  for (; deref; deref = deref->parent_deref()) {
    const nir_loop_induction* counter =
        deref->deref_type == nir_deref_type_array ? info.induction(deref->array_index.ssa) : nullptr;
    if (!counter || !counter->def->as(nir_op_iadd)) continue;
    const nir_scalar start = {counter->init_src->ssa, 0}, step = counter->update_src->scalar(0);
    if (start.is_const() && step.is_const() && step.const_int() == 1 && start.const_int() >= 0 &&
        start.const_uint() + iterations >= glsl_type_length_of(deref->parent_deref()->type))
      return true;
  }
  return false;
}

// Whether the value is a comparison of the load's result with something.
bool compares_load(const nir_def* value, const nir_intrinsic_instr& load) {
  const nir_alu_instr* compare = value->as<nir_alu_instr>();
  return compare && nir_alu_instr_is_comparison(compare) && compare->info().num_inputs == 2 &&
         (compare->src[0].ssa == &load.def || compare->src[1].ssa == &load.def);
}

// An exit taken when either of two tests holds, one of them comparing the out-of-bounds load's value, is taken
// there: the remaining loop has passed the end of the array that the other test guards.
void take_exit_at(nir_builder& b, const nir_loop_exit& exit, const nir_intrinsic_instr& load) {
  nir_alu_instr* either = exit.exit_if->condition.ssa->as(nir_op_ior);
  if (!either || exit.continue_from_then) return;
  for (unsigned side : {0, 1}) {
    nir_def* test = either->src[side].ssa;
    if (!compares_load(test, load)) continue;
    b.cursor = nir_before_impl(b.impl);
    nir_def_rewrite_uses(test, b.imm_bool(true, test->bit_size));
  }
}

// Unrolls as many iterations as the arrays suggest. The loop that remains cannot access them within their bounds,
// so it need not at all, and they may then live in registers.
void unroll_partial(nir_function_impl& impl, nir_loop& loop) {
  const unsigned iterations = loop.info->guessed_iterations;
  std::vector<nir_intrinsic_instr*> out_of_bounds;
  for (nir_intrinsic_instr& access : loop.each<nir_intrinsic_instr>()) {
    auto overruns = [&](unsigned source) {
      return is_out_of_bounds_after(*loop.info, access.deref(source), iterations);
    };
    const bool is_copy = access.intrinsic == nir_intrinsic_copy_deref;
    if ((is_copy || access.intrinsic == nir_intrinsic_load_deref || access.intrinsic == nir_intrinsic_store_deref) &&
        (overruns(0) || (is_copy && overruns(1))))
      out_of_bounds.push_back(&access);
  }

  nir_builder b(&impl);
  nir_loop_pieces pieces(impl, loop);
  for (unsigned i = 0; i < iterations; i++) pieces.add_iteration([](const nir_loop_exit&) { return outcome::tested; });
  for (nir_intrinsic_instr* access : out_of_bounds) {
    if (access->info().has_dest) {
      take_exit_at(b, loop.info->exits.front(), *access);
      b.cursor = nir_before_impl(b.impl);
      nir_def_rewrite_uses(&access->def, b.undef(access->def.num_components, access->def.bit_size));
    }
    nir_instr_remove(access);
  }
  pieces.add_remainder()->partially_unrolled = true;
}

// What the walk did with a loop.
enum class loop_outcome : uint8_t { left, left_without_trivial_exits, unrolled };

// The cases of a loop that has no counted exit.
loop_outcome unroll_exit_free(nir_function_impl& impl, nir_loop& loop, bool has_nested_loop,
                              const nir_shader_compiler_options& options) {
  const nir_loop_info& info = *loop.info;
  if (loop.last_body_block()->ends_in(nir_jump_break)) {
    if (info.exits.size() > max_wrapper_exits) return loop_outcome::left;
    unroll_wrapper_loop(impl, loop);
    return loop_outcome::unrolled;
  }
  if (info.exits.size() != 1 || has_nested_loop || loop.partially_unrolled || !info.guessed_iterations ||
      !loop_unroll_allowed(loop, options))
    return loop_outcome::left;
  unroll_partial(impl, loop);
  return loop_outcome::unrolled;
}

// Decides for a loop whose body the walk left as it was, `has_nested_loop` telling whether the body holds a loop.
loop_outcome unroll_loop(nir_function_impl& impl, nir_loop& loop, bool has_nested_loop,
                         const nir_shader_compiler_options& options) {
  nir_loop_info& info = *loop.info;
  if (loop.control == nir_loop_control_dont_unroll) return loop_outcome::left;
  // A jump that analysis does not see, or a jump before the loop, makes it more than its record tells.
  if (has_unreachable_tail(loop) || loop.block_before()->jump()) return loop_outcome::left;
  if (!info.limiting_exit)
    return info.is_complex ? loop_outcome::left : unroll_exit_free(impl, loop, has_nested_loop, options);

  const loop_outcome left =
      remove_trivial_terminators(impl, info) ? loop_outcome::left_without_trivial_exits : loop_outcome::left;
  // Loops around a loop wait until it has gone, unless they run once.
  if ((info.max_iterations != 1 && has_nested_loop) || !loop_unroll_allowed(loop, options)) return left;
  if (info.iterations_exact) {
    if (can_unwrap(loop))
      unwrap(impl, loop);
    else
      unroll_counted(impl, loop);
    return loop_outcome::unrolled;
  }
  // Without an exact count: one exit, only bounded, or two whose limiting one is exact. Each copy tests the exit that
  // may fire, which nests all that follows it.
  const bool second_exit_may_fire = info.exits.size() == 2 && !info.limiting_exit->count_inexact;
  if (!second_exit_may_fire && info.exits.size() != 1) return left;
  unroll_counted(impl, loop);
  return loop_outcome::unrolled;
}

// Loops are unrolled from the inside out, one level of a nest in each run of the pass: a loop within which something
// changed waits for the next run, which analyses it afresh, and so does the rest of a list after a loop that was
// unrolled or lost exits. Loops in the other lists of the ifs around go on. The walk keeps its own stack, since a
// shader's author chooses how deep ifs and loops nest; a list's ifs and loops are taken as it is entered. A deque,
// since nested walks point into their parents.
bool unroll_walk(nir_function_impl& impl, const nir_shader_compiler_options& options) {
  struct list_walk {
    std::vector<nir_cf_node*> nodes;
    bool* progress;         // of the list that holds this one, or of the loop whose body it is
    bool* has_nested_loop;  // of the loop around, set when the list holds a loop
    size_t next = 0;
    int lists_done = 0;                                 // of the node at `next`
    bool body_progress = false, body_has_loop = false;  // of the loop at `next`
  };
  bool progress = false, function_has_loop = false;
  std::deque<list_walk> walks;
  walks.push_back({nir_cf_list_ifs_and_loops(impl.body), &progress, &function_has_loop});
  while (!walks.empty()) {
    list_walk& walk = walks.back();
    if (walk.next == walk.nodes.size()) {
      walks.pop_back();
      continue;
    }
    nir_cf_node* node = walk.nodes[walk.next];
    const int lists_done = walk.lists_done++;
    if (auto* branch = node->as<nir_if>()) {
      if (lists_done < 2) {
        walks.push_back({nir_cf_list_ifs_and_loops(lists_done == 0 ? branch->then_list : branch->else_list),
                         walk.progress, walk.has_nested_loop});
        continue;
      }
    } else if (auto& loop = node->to<nir_loop>(); lists_done == 0) {
      walk.body_progress = walk.body_has_loop = false;
      walks.push_back({nir_cf_list_ifs_and_loops(loop.body), &walk.body_progress, &walk.body_has_loop});
      continue;
    } else {
      *walk.has_nested_loop = true;
      *walk.progress |= walk.body_progress;
      const loop_outcome outcome =
          walk.body_progress ? loop_outcome::left : unroll_loop(impl, loop, walk.body_has_loop, options);
      if (outcome != loop_outcome::left) {
        *walk.progress = true;
        walk.next = walk.nodes.size();
        continue;
      }
    }
    walk.next++;
    walk.lists_done = 0;
  }
  return progress;
}

}  // namespace

bool nir_opt_loop_unroll(nir_shader* shader) {
  const nir_shader_compiler_options& options = *shader->options;
  return nir_run_on_impls(shader, {}, [&](nir_function_impl& impl) {
    nir_metadata_require(&impl, nir_metadata_loop_analysis | nir_metadata_block_index, options.unroll_indirect_modes,
                         options.unroll_indirect_sampler);
    if (!nir_progress(unroll_walk(impl, options), &impl, nir_metadata_none)) return false;
    nir_lower_reg_intrinsics_to_ssa_impl(&impl);
    return true;
  });
}

}  // namespace brelind
