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
// Exits that must still be tested nest the code after them.
constexpr size_t max_tested_exits = 1;
constexpr size_t max_wrapper_exits = 3;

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
             nir_deref_instr_has_indirect(access->deref());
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

bool is_small_enough(const nir_loop& loop, const nir_shader_compiler_options& options) {
  if (loop.control == nir_loop_control_unroll) return true;
  const nir_loop_info& info = *loop.info;
  unsigned limit = options.unroll_max_iterations;
  if (options.unroll_max_iterations_loads && can_pipeline_loads(loop))
    limit = options.unroll_max_iterations_loads;
  else if (options.unroll_max_iterations_fp64 && info.uses_soft_fp64)
    limit = options.unroll_max_iterations_fp64;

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

// A counted exit other than the limiting one, with nothing to do when it does not leave, is never taken.
bool is_untaken(const nir_loop_info& info, const nir_loop_exit& exit) {
  return &exit != info.limiting_exit && !exit.count_inexact &&
         nir_cf_list_is_empty_block(nir_if_branch(*exit.exit_if, exit.continue_from_then));
}

// A loop of exact count may have any number of exits; another one, besides those never taken, one exit or two whose
// limiting one is counted exactly.
bool has_unrollable_exits(const nir_loop_info& info) {
  if (info.iterations_exact) return true;
  const size_t exits =
      std::ranges::count_if(info.exits, [&](const nir_loop_exit& exit) { return !is_untaken(info, exit); });
  return exits == 1 || (exits == 2 && !info.limiting_exit->count_inexact);
}

bool remove_untaken_exits(nir_function_impl& impl, const nir_loop_info& info) {
  bool progress = false;
  for (const nir_loop_exit& exit : info.exits) {
    if (!is_untaken(info, exit)) continue;
    nir_block_resolve_phis(exit.exit_if->block_after(), impl);
    nir_cf_node_remove(exit.exit_if, &impl);
    progress = true;
  }
  return progress;
}

void unroll_completely(nir_function_impl& impl, nir_loop& loop) {
  const nir_loop_info& info = *loop.info;
  nir_loop_pieces pieces(impl, loop);
  for (uint64_t i = 0; i <= info.max_iterations; i++) {
    pieces.add_iteration([&](const nir_loop_exit& exit) {
      if (&exit == info.limiting_exit && i == info.max_iterations) return outcome::leaves;
      return exit.count_inexact ? outcome::tested : outcome::stays;
    });
  }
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
// level's body cost the size of all the levels within it. Returns the cost of the copy.
nir_loop_cost unwrap(nir_function_impl& impl, nir_loop& loop, const nir_shader_compiler_options& options) {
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
  nir_loop_cost added;
  if (!before.list.empty()) {
    for (nir_block& block : nir_block_range{nir_first_block(before.list)})
      for (nir_instr& instr : block.instrs)
        nir_foreach_def(&instr, [&](nir_def& value) {
          for (nir_src& use : removable(value.uses))
            if (is_attached(nir_src_use_block(&use), loop_parent)) nir_src_rewrite(&use, copies.find(&value));
          return true;
        });
    for (nir_block& block : nir_block_range{nir_first_block(again.list)})
      for (const nir_instr& instr : block.instrs) added.add(instr, options);
  }
  for (const carried& value : phis)
    for (nir_src& use : removable(value.phi->def.uses))
      nir_src_rewrite(&use, is_attached(nir_src_use_block(&use), loop_parent) ? value.next : value.initial);
  for (const auto& [phi, source] : results) nir_def_replace(&phi->def, copies.remap(source));

  nir_cf_list remains;
  nir_cursor at = nir_cf_list_extract(&remains, nir_before_cf_node(&loop), nir_after_cf_node(&loop), &impl);
  nir_cf_list_delete(&remains);
  for (nir_cf_list* piece : {&before, &staying, &rest, &again, &leaving}) at = nir_cf_paste(*piece, at, impl);
  return added;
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
void unroll_guessed_iterations(nir_function_impl& impl, nir_loop& loop) {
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

// What became of a loop. An unwrapped loop was unrolled adding only a copy of known cost to the code.
enum class unroll_result : uint8_t { unchanged, exits_removed, unrolled, unwrapped };

unroll_result unroll(nir_function_impl& impl, nir_loop& loop, bool has_inner_loop,
                     const nir_shader_compiler_options& options, nir_loop_cost& added) {
  const nir_loop_info& info = *loop.info;
  if (loop.control == nir_loop_control_dont_unroll || info.is_complex || has_unreachable_tail(loop) ||
      loop.block_before()->jump())
    return unroll_result::unchanged;

  if (loop.last_body_block()->ends_in(nir_jump_break)) {
    if (info.exits.size() > max_wrapper_exits) return unroll_result::unchanged;
    nir_loop_pieces(impl, loop).add_iteration([](const nir_loop_exit&) { return outcome::tested; });
  } else if (info.limiting_exit) {
    const size_t tested_exits = std::ranges::count_if(info.exits, &nir_loop_exit::count_inexact);
    if (!has_unrollable_exits(info))
      return remove_untaken_exits(impl, info) ? unroll_result::exits_removed : unroll_result::unchanged;
    if (can_unwrap(loop) && is_small_enough(loop, options)) {
      added = unwrap(impl, loop, options);
      return unroll_result::unwrapped;
    }
    if ((has_inner_loop && info.max_iterations > 1) || tested_exits > max_tested_exits ||
        !is_small_enough(loop, options))
      return remove_untaken_exits(impl, info) ? unroll_result::exits_removed : unroll_result::unchanged;
    unroll_completely(impl, loop);
  } else {
    if (info.exits.size() != 1 || has_inner_loop || loop.partially_unrolled || !info.guessed_iterations ||
        !is_small_enough(loop, options))
      return unroll_result::unchanged;
    unroll_guessed_iterations(impl, loop);
  }
  return unroll_result::unrolled;
}

struct walk_result {
  bool progress = false;
  bool found_loop = false;  // a loop is left in the list, or in what an unrolled loop of the list held
  // Whether every change within only unwrapped loops, adding `added` to the cost of the code: the loops around then
  // need no walk of all that they hold to be analysed again.
  bool cost_known = true;
  nir_loop_cost added;
};

// Whether the loop runs at most once as its last analysis found, so that it may be unrolled around a loop that stays.
bool runs_once_at_most(const nir_loop& loop) {
  return loop.last_body_block()->ends_in(nir_jump_break) ||
         (loop.info->limiting_exit && loop.info->max_iterations <= 1);
}

// Loops are unrolled from the inside out. A loop within which something changed is analysed again before its own turn,
// so that a whole nest is unrolled in one run rather than a level in each. The walk keeps its own stack, since a
// shader's author chooses how deep ifs and loops nest; a list's ifs and loops are taken as it is entered. A deque,
// since nested walks point into their parents.
void unroll_list(nir_function_impl& impl, const nir_shader_compiler_options& options, walk_result& outer_result,
                 uint64_t& blocks_analysed) {
  struct list_walk {
    std::vector<nir_cf_node*> nodes;
    walk_result* result;  // an if's lists add to that of the list that holds the if
    size_t next = 0;
    int lists_done = 0;   // of the node at `next`
    walk_result inner{};  // of the loop at `next`
  };
  std::deque<list_walk> walks;
  walks.push_back({nir_cf_list_ifs_and_loops(impl.body), &outer_result});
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
        walks.push_back(
            {nir_cf_list_ifs_and_loops(lists_done == 0 ? branch->then_list : branch->else_list), walk.result});
        continue;
      }
    } else if (auto& loop = node->to<nir_loop>(); lists_done == 0) {
      walk.inner = {};
      walks.push_back({nir_cf_list_ifs_and_loops(loop.body), &walk.inner});
      continue;
    } else {
      // Around a loop that stays, only a loop that runs once can be unrolled, and a change within cannot make it one:
      // such a loop waits for the next run, which analyses the whole function in one walk. Analysing again every
      // loop around a changed one took a deep nest time with the square of its depth.
      const bool waits = walk.inner.progress && walk.inner.found_loop && !runs_once_at_most(loop);
      if (walk.inner.progress && !waits && walk.inner.cost_known)
        nir_reanalyze_loop(impl, loop, options.unroll_indirect_modes, options.unroll_indirect_sampler,
                           walk.inner.added);
      else if (walk.inner.progress && !waits)
        blocks_analysed += nir_analyze_loop(impl, loop, options.unroll_indirect_modes, options.unroll_indirect_sampler);
      nir_loop_cost added;
      const unroll_result result =
          waits ? unroll_result::unchanged : unroll(impl, loop, walk.inner.found_loop, options, added);
      walk_result& outer = *walk.result;
      outer.progress |= walk.inner.progress || result != unroll_result::unchanged;
      outer.found_loop |=
          (result != unroll_result::unrolled && result != unroll_result::unwrapped) || walk.inner.found_loop;
      outer.cost_known &=
          walk.inner.cost_known && (result == unroll_result::unchanged || result == unroll_result::unwrapped);
      outer.added += walk.inner.added;
      outer.added += added;
      // The rest of the list waits for the next run, which analyses it afresh.
      if (result != unroll_result::unchanged) {
        walk.next = walk.nodes.size();
        continue;
      }
    }
    walk.next++;
    walk.lists_done = 0;
  }
}

}  // namespace

bool nir_opt_loop_unroll(nir_shader* shader) {
  uint64_t blocks_analysed = 0;
  return nir_opt_loop_unroll_counting(shader, blocks_analysed);
}

bool nir_opt_loop_unroll_counting(nir_shader* shader, uint64_t& blocks_analysed) {
  const nir_shader_compiler_options& options = *shader->options;
  return nir_run_on_impls(shader, {}, [&](nir_function_impl& impl) {
    nir_metadata_require(&impl, nir_metadata_loop_analysis, options.unroll_indirect_modes,
                         options.unroll_indirect_sampler);
    walk_result result;
    unroll_list(impl, options, result, blocks_analysed);
    if (!nir_progress(result.progress, &impl, nir_metadata_none)) return false;
    nir_lower_reg_intrinsics_to_ssa_impl(&impl);
    return true;
  });
}

}  // namespace brelind
