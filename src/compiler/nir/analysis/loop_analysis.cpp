/*
 * Finds the exits, induction variables and trip counts of a function's loops, and estimates what
 * unrolling them would cost. nir_analyze_loops prepares the block order and the running cost sums
 * once, then calls analyze_loop for the loops in turn. The steps there build on one another
 * through nir_loop::info: exits, inductions, trip counts, then the estimate. The analysis of a
 * loop stops at the first step that leaves nothing to work with, and later fields keep their
 * defaults.
 */
#include "compiler/nir/analysis/loop_analysis.h"

#include <optional>
#include <vector>

#include "compiler/nir/analysis/instr_equality.h"
#include "compiler/nir/analysis/lowering_options.h"
#include "compiler/nir/analysis/trip_count.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

// The cost of an operation that a later pass expands, in instructions.
constexpr int expanded_flrp_cost = 3;
constexpr int expanded_double_factor = 20;
// Applied on top of the factor above: an operation of cost 1 that is expanded and then done in
// software costs 1 * 20 * 100 = 2000.
constexpr int software_double_factor = 100;
constexpr int expanded_int64_factor = 5;
constexpr int int64_division_factor = 100;

// Expressions are graphs, so a walk without a budget could take exponential time.
constexpr unsigned max_uniform_expression_size = 256;

// Jumps in nested loops belong to those. The nesting of ifs is followed with a stack of our own, since a shader's
// author chooses it.
bool has_other_jump(const nir_cf_node_list& outer, const nir_jump_instr* expected) {
  // With a null `expected`, any jump that is found counts as another one.
  for (std::vector<const nir_cf_node_list*> lists = {&outer}; !lists.empty();) {
    const nir_cf_node_list& list = *lists.back();
    lists.pop_back();
    for (const nir_cf_node& node : list) {
      if (const auto* branch = node.as<nir_if>()) {
        lists.push_back(&branch->else_list);
        lists.push_back(&branch->then_list);
      } else if (const auto* block = node.as<nir_block>(); block && block->jump() && block->jump() != expected) {
        return true;
      }
    }
  }
  return false;
}

void find_exits(const nir_loop& loop, nir_loop_info& info) {
  for (nir_cf_node& node : loop.body) {
    auto* branch = node.as<nir_if>();
    if (!branch) continue;
    nir_loop_exit exit = {branch, branch->condition.ssa->parent_instr, branch->last_then_block(),
                          branch->last_else_block()};
    // The then branch is first taken to be the one that breaks. If it does not end in a break, the
    // two blocks change places, so break_block is the end of the else branch.
    exit.continue_from_then = !exit.break_block->ends_in(nir_jump_break);
    if (exit.continue_from_then) std::swap(exit.break_block, exit.continue_block);
    // Null when neither branch ends in a break. Such an if is no exit, but is still searched for
    // jumps deeper inside.
    const nir_jump_instr* own_break = exit.break_block->ends_in(nir_jump_break) ? exit.break_block->jump() : nullptr;

    // When both branches break, the one in the then branch is the expected one and the other makes
    // the loop complex.
    info.is_complex = has_other_jump(branch->then_list, own_break) || has_other_jump(branch->else_list, own_break) ||
                      (own_break && exit.condition_instr->is<nir_phi_instr>());
    // Exits found so far are dropped as well, and the empty list is what makes analyze_loop stop.
    if (info.is_complex) return info.exits.clear();
    if (own_break) info.exits.push_back(exit);
  }
}

bool is_constant_or_ubo_expression(const nir_def* value, unsigned& budget) {
  if (value->is_const() || value->as(nir_intrinsic_load_ubo)) return true;
  const auto* alu = value->as<nir_alu_instr>();
  if (!alu || budget == 0) return false;
  // The whole walk shares one budget, so at most 256 ALU instructions are expanded. Squaring a
  // value 30 times over would otherwise lead to about 2^30 visits. Running out answers false,
  // which merely loses an induction variable.
  budget--;
  return std::ranges::all_of(alu->src,
                             [&](const nir_src& src) { return is_constant_or_ubo_expression(src.ssa, budget); });
}

bool is_constant_or_ubo_expression(const nir_def* value) {
  unsigned budget = max_uniform_expression_size;
  return is_constant_or_ubo_expression(value, budget);
}

// The instruction that computes `value` in every iteration. Both sides of an if may each have a copy.
nir_alu_instr* unconditional_update(const nir_loop& loop, const nir_def* value) {
  // A value from a nested if or loop might not be computed in each iteration, or might be computed
  // several times.
  if (value->block()->parent != &loop) return nullptr;
  const auto* phi = value->as<nir_phi_instr>();
  if (!phi || phi->srcs.empty()) return value->as<nir_alu_instr>();
  auto* first = phi->srcs.first()->src.ssa->as<nir_alu_instr>();
  auto is_same = [&](const nir_phi_src& source) { return nir_instrs_equal(source.src.ssa->parent_instr, first); };
  // `first` is tested before is_same runs, since it is null when the first source is not an ALU
  // instruction. The result may be a copy inside a branch, equal to the copy in the other one.
  return first && std::ranges::all_of(phi->srcs, is_same) ? first : nullptr;
}

// The counter may be either operand, also of a shift: `1 << i` steps as well as `i << 1`.
nir_alu_src* find_step(nir_alu_instr& update, const nir_def* basis) {
  constexpr nir_op stepping[] = {nir_op_fadd, nir_op_fmul, nir_op_iadd, nir_op_imul,
                                 nir_op_ishl, nir_op_ishr, nir_op_ushr};
  if (!std::ranges::count(stepping, update.op)) return nullptr;
  for (unsigned side : {1, 0})
    if (update.src[side].ssa == basis && nir_alu_src_is_trivial_ssa(&update, side) &&
        is_constant_or_ubo_expression(update.src[!side].ssa))
      return &update.src[!side];
  return nullptr;
}

void find_inductions(const nir_loop& loop, nir_loop_info& info) {
  for (nir_phi_instr& phi : loop.header()->phis()) {
    nir_phi_src* initial = phi.src_from(loop.block_before());
    const nir_phi_src* carried = phi.src_from(loop.last_body_block());
    // Exactly two sources means that the phi merges nothing but the value from before the loop and
    // the one from the end of the body.
    if (!initial || !carried || phi.srcs.size() != 2 || !is_constant_or_ubo_expression(initial->src.ssa)) continue;
    nir_alu_instr* update = unconditional_update(loop, carried->src.ssa);
    nir_alu_src* step = update ? find_step(*update, &phi.def) : nullptr;
    if (!step) continue;
    // Owned by `info`, so it is freed along with it when the loop is analyzed again.
    auto* induction = tree_new<nir_loop_induction>(&info, &phi.def, &update->def, &initial->src, step);
    info.induction_table.insert(induction->basis, induction);
    // The same record is found under either value, since an exit may test `i` or the already
    // stepped `i + 1`.
    info.induction_table.insert(induction->def, induction);
  }
}

bool is_double_operation(const nir_alu_instr& alu) {
  auto is_double = [](nir_alu_type type, const nir_def* value) {
    return nir_alu_type_base(type) == nir_type_float && value->bit_size == 64;
  };
  // The first input is checked as well, because comparisons and conversions can read doubles and
  // return something else.
  return is_double(alu.info().output_type, &alu.def) || is_double(alu.info().input_types[0], alu.src[0].ssa);
}

struct instr_cost {
  int cost = 0;
  bool soft_fp64 = false;
};

// The cost of an instruction wherever it lies, which a selection that unrolling decides replaces.
instr_cost cost_of(const nir_instr& instr, const nir_shader_compiler_options& options) {
  if (instr.is<nir_tex_instr>() || instr.is<nir_intrinsic_instr>()) return {1};
  const auto* alu = instr.as<nir_alu_instr>();
  // Constants, phis, derefs and jumps count as free.
  if (!alu) return {};
  const unsigned bits = alu->def.bit_size;
  const bool expands_flrp = bits == 16   ? options.expand_flrp16
                            : bits == 32 ? options.expand_flrp32
                                         : options.expand_flrp64;
  int cost = alu->op == nir_op_flrp && expands_flrp ? expanded_flrp_cost : 1;
  // The source matters too: a comparison of 64-bit values has a narrow result.
  if (bits < 64 && alu->src[0].ssa->bit_size < 64) return {cost};

  if (is_double_operation(*alu)) {
    if (options.fp64_expand_mask & nir_lower_doubles_op_option_bit(alu->op)) cost *= expanded_double_factor;
    if (!(options.fp64_expand_mask & lower_doubles_full_software)) return {cost};
    return {cost * software_double_factor, true};
  }
  const uint32_t expansion = options.int64_expand_mask & nir_lower_int64_op_option_bit(alu->op);
  // The factor for an expanded integer operation replaces the cost instead of multiplying it, and
  // division has one of its own.
  return {!expansion ? cost : expansion == lower_int64_divmod ? int64_division_factor : expanded_int64_factor};
}

// The sums of the costs over the blocks of a function or a loop, in order, so that the cost of every loop within it,
// nested loops included, is a difference rather than a walk of its body.
class cost_sums {
 public:
  cost_sums(const nir_cf_node& region, const nir_block_order& order, const nir_shader_compiler_options& options)
      : order_(order) {
    before_.reserve(order.size() + 1);
    nir_loop_cost sum;
    for (const nir_block& block : region.blocks()) {
      before_.push_back(sum);
      for (const nir_instr& instr : block.instrs) sum.add(instr, options);
    }
    // The extra entry at the end closes a span that reaches the last block. Blocks of cost 2, 5
    // and 1 give 0, 2, 7, 8, so a loop over the last two costs 8 - 2 = 6. This needs blocks() to
    // run in the order that `order` numbers.
    before_.push_back(sum);
  }

  nir_loop_cost of(const nir_loop& loop) const {
    const auto [first, after] = order_.span(loop);
    return {before_[after].cost - before_[first].cost,
            before_[after].soft_fp64_instrs - before_[first].soft_fp64_instrs};
  }

 private:
  // Held by reference, so the order must outlive the sums.
  const nir_block_order& order_;
  std::vector<nir_loop_cost> before_;
};

// The selections in the loop whose condition compares an induction variable of the loop with a constant; unrolling
// folds both away. They are found from the uses of the induction variables.
std::vector<const nir_alu_instr*> selections_known_after_unrolling(const nir_loop& loop, const nir_loop_info& info,
                                                                   const nir_block_order& order) {
  std::vector<const nir_alu_instr*> tests, selections;
  for (const auto& entry : info.induction_table)
    for (const nir_src& use : entry.key->uses) {
      const auto* test = use.user<nir_alu_instr>();
      if (!test || !nir_alu_instr_is_comparison(test) || test->src.size() != 2) continue;
      const nir_def *x = test->src[0].ssa, *y = test->src[1].ssa;
      if (((x->is_const() && info.induction(y)) || (y->is_const() && info.induction(x))) &&
          !std::ranges::count(tests, test))
        tests.push_back(test);
    }
  for (const nir_alu_instr* test : tests)
    for (const nir_src& use : test->def.uses) {
      const auto* selection = use.user<nir_alu_instr>();
      // The test has to be the condition, not one of the values chosen between. It may also be
      // used after the loop, where unrolling saves nothing from the body.
      if (selection && selection->info().is_selection() && &use == &selection->src[0] &&
          order.contains(loop, selection->block))
        selections.push_back(selection);
    }
  return selections;
}

void estimate_cost(const nir_loop& loop, const nir_block_order& order, const nir_shader_compiler_options& options,
                   nir_loop_info& info) {
  int64_t cost = info.instr_cost.cost;
  size_t soft_fp64 = info.instr_cost.soft_fp64_instrs;
  for (const nir_alu_instr* selection : selections_known_after_unrolling(loop, info, order)) {
    const instr_cost usual = cost_of(*selection, options);
    const nir_def& test = selection->src[0].ssa->parent_instr->to<nir_alu_instr>().def;
    // The test disappears too if this selection is its sole use. A loop of cost 10 with one such
    // pair, each of cost 1, comes to 10 - 1 - 1 = 8.
    cost += (test.has_single_use() ? -1 : 0) - usual.cost;
    // Cannot wrap below zero, since the selections lie in the loop and were counted in its sum.
    soft_fp64 -= usual.soft_fp64;
  }
  info.cost_estimate = unsigned(std::clamp<int64_t>(cost, 0, INT32_MAX));
  info.uses_soft_fp64 = soft_fp64 > 0;
}

bool indexes_array_worth_unrolling(const nir_loop& loop, const nir_block_order& order, nir_variable_mode indirect_mask,
                                   bool unroll_samplers) {
  constexpr nir_variable_mode held_in_registers =
      nir_var_shader_in | nir_var_shader_out | nir_var_shader_temp | nir_var_function_temp;
  bool found = false;
  nir_foreach_induction_access(loop, order, [&](const nir_deref_instr* deref, unsigned length, bool is_sampler) {
    // A loop of 8 iterations over an array of 8 elements qualifies: once unrolled, its accesses
    // have constant indices.
    const bool walks_whole_array = length == loop.info->max_iterations && deref->mode_must_be(held_in_registers);
    found |= (is_sampler && unroll_samplers) || walks_whole_array || deref->mode_must_be(indirect_mask);
  });
  return found;
}

void analyze_loop(nir_loop& loop, const nir_block_order& order, const nir_loop_cost& instr_cost,
                  const nir_shader& shader, nir_variable_mode indirect_mask, bool force_unroll) {
  // Earlier results go first, so pointers to the old exits or inductions must not be kept across a
  // new analysis.
  tree_free(std::exchange(loop.info, nullptr));
  nir_loop_info& info = *(loop.info = tree_new<nir_loop_info>(&loop));
  info.instr_cost = instr_cost;
  // A loop with a continue construct is marked complex without a search for exits, and so ends at
  // the check below.
  info.is_complex = loop.has_continue_construct();
  if (!info.is_complex) find_exits(loop, info);
  if (info.exits.empty()) return;
  find_inductions(loop, info);
  if (info.induction_table.size() == 0) return;
  nir_loop_find_trip_counts(loop, shader, order);
  // Unrolling needs a count, known or guessed. Without one, what unrolling would cost is never asked.
  if (!info.limiting_exit && !info.guessed_iterations) return;
  estimate_cost(loop, order, *shader.options, info);
  // Here `force_unroll` bears only on indexed samplers; other accesses are judged by their length
  // and mode.
  info.wants_full_unroll = indexes_array_worth_unrolling(loop, order, indirect_mask, force_unroll);
}

}  // namespace

void nir_loop_cost::add(const nir_instr& instr, const nir_shader_compiler_options& options) {
  // Shares cost_of with the estimate, so sums built by other callers are in the same units.
  const instr_cost of = cost_of(instr, options);
  cost += of.cost;
  soft_fp64_instrs += of.soft_fp64;
}

void nir_analyze_loops(nir_function_impl* impl, nir_variable_mode indirect_mask, bool force_unroll) {
  const nir_shader& shader = *impl->function->shader;
  const nir_block_order order(*impl);
  const cost_sums costs(*impl, order, *shader.options);
  for (nir_block& block : impl->blocks())
    if (nir_loop* loop = nir_block_following_loop(&block))
      analyze_loop(*loop, order, costs.of(*loop), shader, indirect_mask, force_unroll);
}

}  // namespace brelind
