/*
 * Counts how often a loop runs before an exit is taken, and stores the smallest count in the
 * loop's info. `trip_counter` reduces an exit's condition to a comparison of an induction variable
 * with a limit, finds a number for the limit and hands it to `iteration_counter`, which evaluates
 * the loop's own update and comparison by constant folding. An exit whose count is not certain is
 * flagged inexact, which makes the loop's count inexact too. A limit taken from an array's length
 * gives a mere guess, kept apart from the maximum; the block order and the access walk at the end
 * supply it.
 */
#include "compiler/nir/analysis/trip_count.h"

#include <optional>

#include "compiler/nir/analysis/constant_eval.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

using count = std::optional<unsigned>;

// Sums of floats round at every step, so their count is confirmed by stepping; longer loops are left uncounted.
constexpr int64_t max_float_steps = 4096;

// An exit's condition as a comparison between an induction variable and a limit.
struct exit_test {
  const nir_alu_instr* comparison;
  nir_scalar value;
  nir_scalar limit;
  bool limit_on_right;
  bool exits_when;  // the comparison's result

  // For the ordered comparisons: whether the exit is taken for values above the limit, rather than below.
  bool exits_above() const {
    // `i < 8` that stays while true has is_less set, exits_when clear and the limit on the right,
    // so the exit lies above. Flipping one of the three turns the answer round: `8 < i` that stays
    // while true exits below.
    const bool is_less = comparison->op == nir_op_ilt || comparison->op == nir_op_ult || comparison->op == nir_op_flt;
    return (is_less != exits_when) == limit_on_right;
  }
  bool is_equality() const {
    const nir_op op = comparison->op;
    return op == nir_op_ieq || op == nir_op_ine || op == nir_op_feq || op == nir_op_fneu;
  }
  bool exits_when_unequal() const {
    return is_equality() && exits_when == (comparison->op == nir_op_ine || comparison->op == nir_op_fneu);
  }
  nir_alu_type type() const { return nir_alu_type_base(comparison->info().input_types[0]); }
};

bool is_countable_comparison(nir_op op) {
  constexpr nir_op countable[] = {nir_op_ieq, nir_op_ine, nir_op_ilt,  nir_op_ige, nir_op_ult,
                                  nir_op_uge, nir_op_feq, nir_op_fneu, nir_op_flt, nir_op_fge};
  return std::ranges::count(countable, op);
}

// One exit whose start, step and limit are known numbers.
struct iteration_counter {
  const exit_test& test;
  const nir_alu_instr& update;
  // Points into the sources of `update`, so its address tells which operand the step is.
  const nir_alu_src* step_src;
  nir_const_value initial, step, limit;
  uint32_t float_controls;

  bool tests_updated_value() const { return test.value.def == &update.def; }
  unsigned bits() const { return update.def.bit_size; }
  nir_const_value fold(nir_op op, nir_const_value x, nir_const_value y) const {
    return nir_fold_scalar(op, bits(), {x, y}, float_controls);
  }
  // The value after one more step. A shift may shift the step by the counter.
  nir_const_value stepped(nir_const_value value) const {
    return &update.src[0] == step_src ? fold(update.op, step, value) : fold(update.op, value, step);
  }

  bool exits_at(nir_const_value value) const {
    const nir_op op = test.comparison->op;
    return (test.limit_on_right ? fold(op, value, limit) : fold(op, limit, value)).as_bool == test.exits_when;
  }

  // The result is the number of tests that stay in the loop before the one that leaves. From 0 by
  // 1 with `i < 4` it is 4; if the updated value is tested, the values begin at 1 and it is 3.
  // `max_count` is inclusive, so zero still makes one test.
  count by_stepping(uint64_t max_count) const {
    nir_const_value value = tests_updated_value() ? stepped(initial) : initial;
    for (uint64_t n = 0; n <= max_count; n++, value = stepped(value))
      if (exits_at(value)) return unsigned(n);
    return std::nullopt;
  }

  count of_float_sum() const {
    // Two steps beyond the estimate leave room for rounding: from 0 to 4 by 0.5 it is 8, and
    // counts up to 10 are tried. An estimate that is not positive or is too large still gets the
    // first two tests.
    const nir_const_value steps = fold(nir_op_fdiv, fold(nir_op_fsub, limit, initial), step);
    const int64_t estimate = nir_fold_scalar(nir_op_f2i64, bits(), {steps}).as_int64;
    return by_stepping(estimate > 0 && estimate < max_float_steps ? estimate + 2 : 1);
  }

  // The quotient is off by at most one. It is only believed if the step before it stays in the loop, since the
  // value may have wrapped round into the exit's range long before.
  count of_integer_sum() const {
    // After this, the value one step from the start is known to stay in the loop, which the search
    // below relies on.
    if (const count at_once = by_stepping(1)) return at_once;
    const bool is_unsigned = test.type() == nir_type_uint;
    const nir_const_value steps =
        fold(is_unsigned ? nir_op_udiv : nir_op_idiv, fold(nir_op_isub, limit, initial), step);
    // A negative signed quotient means that the step leads away from the limit, so the exit could
    // only come by wrapping round.
    const int64_t quotient = is_unsigned ? steps.as_int64 : nir_const_value_as_int(steps, bits());
    if (quotient < 0 || quotient >= INT32_MAX) return std::nullopt;
    // Worked out in the value's own width, so the product and sum wrap just as repeated additions
    // would.
    auto exits_after = [&](int64_t n) {
      return exits_at(fold(nir_op_iadd, initial, fold(nir_op_imul, nir_const_value_for_int(n, bits()), step)));
    };
    // From 0 by 3 with `i < 10` the quotient is 3: 6 and 9 stay and 12 leaves, so the count is 4,
    // or 3 if the updated value is tested, since its first test already includes a step. Starting
    // no lower than 2 keeps `n - 1` at a value that the loop really tests.
    for (int64_t n = std::max<int64_t>(quotient - 1, 2); n <= quotient + 1; n++)
      if (exits_after(n)) return exits_after(n - 1) ? count() : unsigned(n - tests_updated_value());
    return std::nullopt;
  }

  count run(unsigned max_steps) const {
    // Once the value equals the limit, a step either changes it or leaves it equal for good, so
    // two tests settle the matter.
    if (test.exits_when_unequal()) return by_stepping(1);
    if (update.op == nir_op_fmul) return by_stepping(0);
    if (update.op == nir_op_fadd) return of_float_sum();
    // The division only fits a constant stride compared as an integer. Other updates, such as
    // shifts, are stepped through.
    return update.op == nir_op_iadd && test.type() != nir_type_float ? of_integer_sum() : by_stepping(max_steps);
  }
};

class trip_counter {
 public:
  trip_counter(nir_loop& loop, const nir_shader& shader, const nir_block_order& order)
      : loop_(loop), info_(*loop.info), shader_(shader), order_(order) {}

  void run() {
    for (nir_loop_exit& exit : info_.exits) count_exit(exit);
    // Has to follow the counting, which sets the flags. One inexact exit is enough, since it may
    // be taken before the limiting one.
    info_.iterations_exact = std::ranges::none_of(info_.exits, &nir_loop_exit::count_inexact);
  }

 private:
  std::optional<exit_test> as_test(nir_scalar condition, bool exits_when) const {
    const auto* alu = condition.def->as<nir_alu_instr>();
    if (!alu || !is_countable_comparison(alu->op)) return std::nullopt;
    // The left operand is tried first, so when both are induction variables the right one becomes
    // the limit.
    for (unsigned side : {0, 1})
      if (info_.induction(alu->src[side].ssa))
        return exit_test{alu, condition.alu_src(side), condition.alu_src(!side), side == 0, exits_when};
    return std::nullopt;
  }

  // The operand of `!x` or `x == false`.
  static std::optional<nir_scalar> negated_operand(nir_scalar condition) {
    if (condition.def->as(nir_op_inot)) return condition.alu_src(0);
    if (!condition.def->as(nir_op_ieq)) return std::nullopt;
    for (unsigned side : {0, 1}) {
      const nir_scalar zero = condition.alu_src(side);
      // Only a zero of one bit makes the comparison a negation; `x == 0` on a wider integer is a
      // test of its own.
      if (zero.def->bit_size == 1 && zero.is_const() && zero.const_uint() == 0) return condition.alu_src(!side);
    }
    return std::nullopt;
  }

  // Of a compound condition, an operand that alone suffices to leave the loop gives a bound.
  std::optional<exit_test> find_test(nir_loop_exit& exit) const {
    nir_scalar condition = {exit.exit_if->condition.ssa, 0};
    bool exits_when = !exit.continue_from_then;
    // `if (!(i < 8)) break` leaves when its condition is true, and so when `i < 8` is false.
    if (const auto operand = negated_operand(condition)) condition = *operand, exits_when = !exits_when;
    // An `or` that leaves on true needs just one true operand, and an `and` that leaves on false
    // just one false operand. The opposite pairings need both operands, and `as_test` turns them
    // down because they are not comparisons.
    if (!condition.def->as(exits_when ? nir_op_ior : nir_op_iand)) return as_test(condition, exits_when);

    const auto first = as_test(condition.alu_src(0), exits_when), second = as_test(condition.alu_src(1), exits_when);
    // The first operand wins if its limit is constant; otherwise the second is preferred wherever
    // it is a usable test.
    const auto& test = !second || (first && first->limit.is_const()) ? first : second;
    if (test) exit.condition_instr = test->comparison->def.parent_instr;
    // The other operand may leave earlier, so the count is only an upper bound.
    exit.count_inexact = true;
    return test;
  }

  // The constant in a limit such as min(n, 8), past which the exit is certainly taken.
  static std::optional<nir_const_value> clamped_limit(const exit_test& test) {
    // With `i < min(n, 8)` the limit is at most 8, so a counter that reaches 8 leaves whatever `n`
    // is. For an exit below the limit, max plays that part. An equality is no use here, as going
    // past the constant does not satisfy it.
    const bool above = test.exits_above();
    const nir_op clamp = test.type() == nir_type_float  ? (above ? nir_op_fmin : nir_op_fmax)
                         : test.type() == nir_type_uint ? (above ? nir_op_umin : nir_op_umax)
                                                        : (above ? nir_op_imin : nir_op_imax);
    if (test.is_equality() || !test.limit.def->as(clamp)) return std::nullopt;
    for (unsigned side : {0, 1})
      if (const nir_scalar bound = test.limit.alu_src(side); bound.is_const()) return value_of(bound);
    return std::nullopt;
  }

  // Assumes that the index stays inside the shortest array it is used on. The search runs at the
  // first exit that needs it, and later exits reuse the result.
  std::optional<nir_const_value> guessed_limit(const exit_test& test) {
    if (!shortest_array_) {
      unsigned shortest = UINT32_MAX;
      nir_foreach_induction_access(loop_, order_, [&](const nir_deref_instr*, unsigned length, bool is_sampler) {
        if (!is_sampler) shortest = std::min(shortest, length);
      });
      shortest_array_ = shortest;
    }
    if (*shortest_array_ == UINT32_MAX) return std::nullopt;
    return nir_const_value_for_int(*shortest_array_, test.value.def->bit_size);
  }

  // An unsigned counter takes longest from zero, as long as no step can carry it past the limit and round again.
  static bool zero_is_worst_start(const iteration_counter& counter) {
    const exit_test& test = counter.test;
    if (counter.update.op != nir_op_iadd || test.type() != nir_type_uint || !test.exits_above() ||
        counter.tests_updated_value())
      return false;
    // With 8 bits and a limit of 250, a step of 5 reaches 255 at most. A step of 6 could go from
    // 250 to 0 and keep the loop running.
    return counter.step.as_uint64 <= uint_max_of_width(counter.bits()) - counter.limit.as_uint64;
  }

  static nir_const_value value_of(nir_scalar constant) { return {constant.const_uint()}; }

  count count_iterations(nir_loop_exit& exit, const exit_test& test, nir_const_value limit) const {
    const nir_loop_induction& induction = *info_.induction(test.value.def);
    const nir_scalar initial = {induction.init_src->ssa, test.value.comp},
                     step = induction.update_src->scalar(test.value.comp);
    if (!step.is_const()) return std::nullopt;
    // `initial` begins as zero and stays so when an unknown start is replaced by the worst one.
    iteration_counter counter = {
        test,  *induction.update_src->user<nir_alu_instr>(), induction.update_src, {}, value_of(step),
        limit, shader_.info.float_controls_execution_mode};
    if (initial.is_const())
      counter.initial = value_of(initial);
    else if (zero_is_worst_start(counter))
      exit.count_inexact = true;
    else
      return std::nullopt;
    return counter.run(shader_.options->unroll_max_iterations);
  }

  void count_exit(nir_loop_exit& exit) {
    const std::optional<exit_test> test = find_test(exit);
    // Adds to the flag, which `find_test` may have set already. A clamped limit is inexact too,
    // since the other operand of the clamp may be tighter.
    exit.count_inexact |= !test || !test->limit.is_const();
    if (!test) return;
    exit.induction_on_right = !test->limit_on_right;

    const std::optional<nir_const_value> known = test->limit.is_const() ? value_of(test->limit) : clamped_limit(*test);
    // `known` stays empty when the limit is guessed, which sends the result to
    // `guessed_iterations` below and not to the maximum.
    const std::optional<nir_const_value> limit = known ? known : guessed_limit(*test);
    const count iterations = limit ? count_iterations(exit, *test, *limit) : std::nullopt;
    if (!iterations) {
      exit.count_inexact = true;
    } else if (!known) {
      // Zero is taken as no guess yet, so a later guess replaces it.
      if (!info_.guessed_iterations || *iterations < info_.guessed_iterations) info_.guessed_iterations = *iterations;
    } else if (!info_.limiting_exit || *iterations < info_.max_iterations) {
      // On a tie the earlier exit remains the limiting one.
      info_.max_iterations = *iterations;
      info_.limiting_exit = &exit;
    }
  }

  nir_loop& loop_;
  nir_loop_info& info_;
  const nir_shader& shader_;
  const nir_block_order& order_;
  std::optional<unsigned> shortest_array_;  // indexed by an induction variable; UINT32_MAX for none
};

}  // namespace

void nir_loop_find_trip_counts(nir_loop& loop, const nir_shader& shader, const nir_block_order& order) {
  trip_counter(loop, shader, order).run();
}

nir_block_order::nir_block_order(const nir_cf_node& region) {
  // A block's position is the number of blocks before it in the region.
  for (const nir_block& block : region.blocks()) positions_.emplace(&block, positions_.size());
}

std::pair<size_t, size_t> nir_block_order::span(const nir_loop& loop) const {
  const auto after = positions_.find(loop.block_after());
  // When the region is the loop itself, the block after it has no position, and the end of the
  // region serves instead.
  return {position(loop.header()), after == positions_.end() ? size() : after->second};
}

bool nir_block_order::contains(const nir_loop& loop, const nir_block* block) const {
  const auto [first, after] = span(loop);
  const auto found = positions_.find(block);
  return found != positions_.end() && first <= found->second && found->second < after;
}

// Visits once per use, so a deref that is loaded twice is passed twice.
void nir_foreach_induction_access(const nir_loop& loop, const nir_block_order& order,
                                  function_ref<void(const nir_deref_instr*, unsigned, bool)> visit) {
  const nir_loop_info& info = *loop.info;
  auto is_indexed_step = [&](const nir_deref_instr& deref) {
    return deref.deref_type == nir_deref_type_array && info.induction(deref.array_index.ssa);
  };
  // Each induction variable is in the table under its phi and its update.
  for (const auto& entry : info.induction_table) {
    const nir_def* value = entry.key;
    for (const nir_src& use : value->uses) {
      const auto* step = use.user<nir_deref_instr>();
      if (!step || &use != &step->array_index || !is_indexed_step(*step)) continue;
      const unsigned length = glsl_type_length_of(step->parent_deref()->type);
      // The derefs below this step, as far as the next step that an induction variable indexes, which is the one
      // that counts for the accesses below it.
      for (std::vector<const nir_deref_instr*> below = {step}; !below.empty();) {
        const nir_deref_instr& deref = *below.back();
        below.pop_back();
        for (const nir_src& deref_use : deref.def.uses) {
          // What follows the loop cannot lead back into it.
          const nir_instr* user = deref_use.parent_instr();
          if (!user || !order.contains(loop, user->block)) continue;
          if (const auto* child = user->as<nir_deref_instr>()) {
            // A child with an induction variable as its index is reached from that variable's own
            // uses, with its own length; following it here would report its accesses a second
            // time.
            if (&deref_use == &child->parent && !is_indexed_step(*child)) below.push_back(child);
          } else if (const auto* access = user->as<nir_intrinsic_instr>()) {
            const bool is_copy = access->intrinsic == nir_intrinsic_copy_deref;
            const bool reads_or_writes = is_copy || access->intrinsic == nir_intrinsic_load_deref ||
                                         access->intrinsic == nir_intrinsic_store_deref;
            // The second source of a store is the value written, so a deref there is not accessed,
            // whereas a copy goes through the derefs in both sources.
            if (reads_or_writes && (&deref_use == &access->src[0] || (is_copy && &deref_use == &access->src[1])))
              visit(&deref, length, false);
          } else if (const auto* tex = user->as<nir_tex_instr>()) {
            if (tex->find(nir_tex_src_sampler_deref) == &deref.def) visit(&deref, length, true);
          }
        }
      }
    }
  }
}

}  // namespace brelind
