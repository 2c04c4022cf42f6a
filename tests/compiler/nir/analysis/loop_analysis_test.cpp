/*
 * Checks what the loop analysis reports about a loop: how many iterations it runs, whether that is
 * exact, which exit limits it and what array lengths suggest. A test builds a loop whose phis have
 * no sources at first, closes them once the initial and the next value exist, and only then asks
 * for the analysis. In the two sweeps over many loops, exact counts are compared with a run of the
 * same shader in the interpreter; the other tests hold fixed expectations worked out by hand.
 */
#include <gtest/gtest.h>

#include "compiler/nir/analysis/loop_analysis.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Call this after the phis are closed, since the counters are found through their sources. The
// result is a reference reached through the loop, so it must not outlive the test shader.
const nir_loop_info& analyze(nir_test_shader& t, const nir_loop* loop) {
  nir_metadata_require(t.b.impl, nir_metadata_loop_analysis);
  return *loop->info;
}

// Counts the nops that are run, and gives up after `cap` of them.
unsigned passes_when_run(const nir_shader* shader, unsigned cap) {
  unsigned passes = 0;
  auto count = [&](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value*) {
    // Throwing is the way out of a loop that would not leave by itself. The callback returns false
    // for the nops too, so counting does not stand in for running them.
    if (const_cast<nir_instr&>(instr).as(nir_intrinsic_nop) && ++passes == cap) throw std::runtime_error("enough");
    return false;
  };
  nir_interpret(shader, {.intercept = count});
  return passes;
}

TEST(loop_analysis, reported_counts_are_those_of_running_the_loop) {
  // An 8-bit counter repeats a value within 256 passes and then goes round in circles, so an
  // integer loop that gets to 300 passes would never leave.
  constexpr unsigned cap = 300;
  // The integers lie close to both ends of the signed 8-bit range, so that the larger steps wrap.
  // In the unsigned comparisons -3 is read as 253.
  const std::vector<double> integers = {0, 1, 7, 100, -3, -120, 127}, reals = {0, 0.1, 1, -0.7, 2.5};
  const struct {
    nir_op update;
    std::vector<nir_op> tests;
    std::vector<double> steps;
  } families[] = {
      {nir_op_iadd, {nir_op_ilt, nir_op_ige, nir_op_ult, nir_op_uge, nir_op_ieq, nir_op_ine}, {1, 3, -1, -50, 0}},
      {nir_op_imul, {nir_op_ilt, nir_op_uge}, {2, -3}},
      {nir_op_fadd, {nir_op_flt, nir_op_fge, nir_op_fneu}, {0.1, -0.25}},
  };
  unsigned counted = 0;
  for (const auto& [update, tests, steps] : families) {
    const bool is_float = update == nir_op_fadd;
    for (nir_op test : tests)
      for (double step : steps)
        for (double start : is_float ? reals : integers)
          for (double limit : is_float ? reals : integers) {
            // The three low bits are independent switches. Shape 5, for example, swaps the
            // operands and breaks in the else branch, but tests the counter before its update.
            for (unsigned shape = 0; shape < 8; shape++) {
              const bool swapped = shape & 1, tests_update = shape & 2, breaks_in_else = shape & 4;
              nir_test_shader t;
              nir_builder& b = t.b;
              t.options.unroll_max_iterations = 32;
              // Integer constants are built with 8 bits, so that wrapping is reached within few
              // passes; floats use the builder's default size.
              auto number = [&](double x) { return is_float ? b.imm_float(x) : b.imm_int(int(x), 8); };
              nir_def *initial = number(start), *next;
              nir_phi_instr* phi;
              nir_loop* loop = b.loop([&] {
                // The phi takes its width from the initial value, because the integer families use
                // 8 bits and the float family does not.
                phi = t.loop_phi(initial->bit_size);
                next = b.alu(update, {&phi->def, number(step)});
                nir_def *x = tests_update ? next : &phi->def, *y = number(limit);
                // The inner lambda runs after leave_if has returned, so it has to hold its own
                // copy of leaves; a reference to the parameter would dangle.
                auto leave_if = [&](bool leaves) {
                  return [&b, leaves] {
                    if (leaves) b.jump(nir_jump_break);
                  };
                };
                // Swapping does not mirror the opcode, so it gives a different loop: ilt(i, 7)
                // becomes ilt(7, i). Breaking in the else branch likewise turns the exit condition
                // into its negation.
                b.if_else(swapped ? b.alu(test, {y, x}) : b.alu(test, {x, y}), leave_if(!breaks_in_else),
                          leave_if(breaks_in_else));
                // The nop stands behind the exit, so the pass that leaves is not counted. From 0
                // in steps of 1 with an exit at i >= 7, it runs for i = 0 to 6, which makes 7.
                b.nop();
              });
              t.close_phi(phi, initial, next);

              const nir_loop_info& info = analyze(t, loop);
              // Start, step and limit are constants and there is a single exit, so an exit that
              // could be counted at all must have been counted exactly.
              ASSERT_EQ(info.iterations_exact, info.limiting_exit != nullptr);
              if (!info.iterations_exact) continue;
              counted += info.max_iterations > 2;
              ASSERT_EQ(info.max_iterations, passes_when_run(b.shader, cap)) << nir_shader_to_string(b.shader);
            }
          }
  }
  // Loops that are not counted are skipped above, so without this floor an analysis that counted
  // nothing would pass.
  EXPECT_GT(counted, 1000u);
}

// The input n is unknown to the analysis. imin(n, 4) is at most 4, so i >= imin(n, 4) holds by i =
// 4, whereas imax(n, 4) has no such ceiling. A disjunction leaves as soon as one side holds, so i
// >= 6 bounds it; the negated ior needs i >= 5 and n == 1 together, so i alone bounds nothing.
TEST(loop_analysis, exits_that_cannot_be_counted_leave_at_most_a_bound) {
  using condition = nir_def* (*)(nir_builder&, nir_def* i, nir_def* n);
  const struct {
    condition exit;
    int max;
    unsigned guess;
  } cases[] = {
      {[](nir_builder& b, nir_def* i, nir_def* n) { return b.ige(i, b.imin(n, 4)); }, 4, 0},
      {[](nir_builder& b, nir_def* i, nir_def* n) { return b.ige(i, b.imax(n, 4)); }, -1, 8},
      {[](nir_builder& b, nir_def* i, nir_def* n) { return b.ior(b.ieq(n, 1), b.ige(i, 6)); }, 6, 0},
      {[](nir_builder& b, nir_def* i, nir_def* n) { return b.inot(b.iand(b.ilt(i, 5), b.ine(n, 1))); }, 5, 0},
      {[](nir_builder& b, nir_def* i, nir_def* n) { return b.inot(b.ior(b.ilt(i, 5), b.ine(n, 1))); }, -1, 0},
      {[](nir_builder& b, nir_def* i, nir_def* n) { return b.ige(i, n); }, -1, 8},
  };
  for (const auto& c : cases) {
    // c is a reference into cases, so the difference is the row's index, which labels a failure.
    // Iterating by value would make the subtraction meaningless.
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 8), "array");
    nir_def *zero = b.imm_int(0), *n = t.int_input(), *next;
    nir_phi_instr* i;
    nir_loop* loop = b.loop([&] {
      i = t.loop_phi();
      b.break_if(c.exit(b, &i->def, n));
      // The counter indexes an array of 8 elements; this length is the guess of 8 expected in two
      // of the rows.
      b.store(b.deref_array(b.deref_var(array), &i->def), n);
      next = b.iadd(&i->def, 1);
    });
    t.close_phi(i, zero, next);
    const nir_loop_info& info = analyze(t, loop);
    EXPECT_FALSE(info.iterations_exact);
    // Without a limiting exit the count is not looked at and -1 takes its place, so a row cannot
    // pass on a leftover number.
    EXPECT_EQ(info.limiting_exit ? int(info.max_iterations) : -1, c.max);
    EXPECT_EQ(info.guessed_iterations, c.guess);
  }
}

// An unsigned counter from a uniform start that leaves at 16 or above runs at most 16 times; a signed one may start
// far below. A multiplying counter is counted step by step, up to the unrolling limit.
TEST(loop_analysis, bounds_without_a_start_and_by_stepping) {
  const struct {
    nir_op test, update;
    bool known_start;
    int64_t limit, step;
    int max;  // -1: no exit counted
    bool exact;
  } cases[] = {
      {nir_op_uge, nir_op_iadd, false, 16, 1, 16, false},  {nir_op_uge, nir_op_iadd, false, 16, 0xfffffff0, -1, false},
      {nir_op_ige, nir_op_iadd, false, 16, 1, -1, false},  {nir_op_ige, nir_op_imul, true, 32, 2, 5, true},
      {nir_op_ige, nir_op_imul, true, 1000, 2, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    nir_builder& b = t.b;
    // Doubling from 1 reaches 32 after 5 steps, within this limit of 8. Reaching 1000 takes 10
    // steps, which is beyond it, so that row expects no counted exit.
    t.options.unroll_max_iterations = 8;
    nir_def *start = c.known_start ? b.imm_int(1) : b.load_ubo(0, 0), *next;
    nir_phi_instr* i;
    nir_loop* loop = b.loop([&] {
      i = t.loop_phi();
      b.break_if(b.alu(c.test, {&i->def, b.imm_int(c.limit)}));
      next = b.alu(c.update, {&i->def, b.imm_int(c.step)});
    });
    t.close_phi(i, start, next);
    const nir_loop_info& info = analyze(t, loop);
    EXPECT_EQ(info.limiting_exit ? int(info.max_iterations) : -1, c.max);
    EXPECT_EQ(info.iterations_exact, c.exact);
  }
}

// Both exits test the same counter. At i = 3 the first test still fails and the second leaves,
// after three complete iterations, so the later exit in program order is the limiting one.
TEST(loop_analysis, the_earliest_exit_limits_the_loop) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *zero = b.imm_int(0), *next;
  nir_phi_instr* i;
  nir_loop* loop = b.loop([&] {
    i = t.loop_phi();
    b.break_if(b.ige(&i->def, 7));
    b.break_if(b.ige(&i->def, 3));
    next = b.iadd(&i->def, 1);
  });
  t.close_phi(i, zero, next);
  const nir_loop_info& info = analyze(t, loop);
  EXPECT_EQ(info.max_iterations, 3u);
  EXPECT_EQ(info.limiting_exit, &info.exits[1]);
  EXPECT_TRUE(info.iterations_exact);
}

// The first counter alone would leave after exactly 4 iterations. The second starts at a value
// read from a uniform block and may leave sooner, so 4 is only a bound, and the loop as a whole
// must not be called exact.
TEST(loop_analysis, a_second_exit_with_a_uniform_start_is_not_forgotten) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *zero = b.imm_int(0), *start = b.load_ubo(0, 0), *next[3];
  nir_phi_instr* phis[3];
  nir_loop* loop = b.loop([&] {
    for (nir_phi_instr*& phi : phis) phi = t.loop_phi();
    b.break_if(b.ige(&phis[0]->def, 4));
    b.break_if(b.ige(&phis[1]->def, 4));
    next[0] = b.iadd(&phis[0]->def, 1);
    next[1] = b.iadd(&phis[1]->def, 1);
    // The third counter feeds no exit and is the shift amount instead of the shifted value; it
    // must still be recognised as an induction variable.
    next[2] = b.ishl(1, &phis[2]->def);
  });
  for (unsigned i = 0; i < 3; i++) t.close_phi(phis[i], i == 1 ? start : zero, next[i]);
  const nir_loop_info& info = analyze(t, loop);
  EXPECT_EQ(info.limiting_exit, &info.exits[0]);
  EXPECT_TRUE(info.exits[1].count_inexact);
  EXPECT_FALSE(info.iterations_exact);
  EXPECT_TRUE(info.induction(&phis[2]->def));
}

// A shift steps a counter whichever operand the counter is: `i << 1` and `1 << i` alike.
TEST(loop_analysis, shifts_step_a_counter_on_either_side) {
  constexpr unsigned cap = 300;
  unsigned counted = 0;
  for (nir_op update : {nir_op_ishl, nir_op_ishr, nir_op_ushr})
    for (bool counter_on_right : {false, true})
      for (nir_op test : {nir_op_ige, nir_op_ilt, nir_op_ieq})
        for (int start : {0, 1, 3, -64})
          for (int step : {1, 2, 5})
            for (int limit : {0, 1, 8, 100}) {
              nir_test_shader t;
              nir_builder& b = t.b;
              t.options.unroll_max_iterations = 32;
              nir_def *initial = b.imm_int(start), *next;
              nir_phi_instr* i;
              nir_loop* loop = b.loop([&] {
                i = t.loop_phi();
                b.break_if(b.alu(test, {&i->def, b.imm_int(limit)}));
                b.nop();
                // With the counter on the right the step is what gets shifted. From 0, 1 << i
                // yields 1, 2, 4, 16, so an exit at i >= 8 lets the nop run for 0, 1, 2 and 4,
                // which is 4 passes.
                next = counter_on_right ? b.alu(update, {b.imm_int(step), &i->def})
                                        : b.alu(update, {&i->def, b.imm_int(step)});
              });
              t.close_phi(i, initial, next);
              const nir_loop_info& info = analyze(t, loop);
              // This must hold for loops without an exact count too, hence its place before the
              // skip.
              ASSERT_TRUE(info.induction(&i->def)) << nir_shader_to_string(b.shader);
              if (!info.iterations_exact) continue;
              counted += info.max_iterations > 1;
              ASSERT_EQ(info.max_iterations, passes_when_run(b.shader, cap)) << nir_shader_to_string(b.shader);
            }
  EXPECT_GT(counted, 20u);
}

// An outer loop over i holds a loop over j, which reads a[i][j], b[j] and c[i] and selects by a comparison. Each loop
// sees the arrays that its own counter indexes, at the step nearest the element, and the selections that unrolling
// it would decide, wherever they lie within it.
TEST(loop_analysis, a_loop_sees_what_its_own_counter_indexes_in_nested_loops) {
  // The shader dies with the lambda below, so its results are copied out. Just the four assigned
  // fields carry a result; a copied limiting_exit would point into the destroyed analysis.
  struct analysed {
    nir_loop_info outer, inner;
  };
  auto analyse = [](bool counted_outer, bool selects_by_outer_counter) {
    nir_test_shader t;
    nir_builder& b = t.b;
    auto array = [&](const glsl_type* element, unsigned length, const char* name) {
      return nir_local_variable_create(b.impl, glsl_array_type_get(element, length), name);
    };
    // The four lengths differ, so a guess reveals its array. The shorter one wins: i indexes the 3
    // rows of a and the 4 elements of c, and j indexes rows of 5 and the 7 elements of d.
    nir_variable *a = array(glsl_array_type_get(glsl_int_type, 5), 3, "a"), *c = array(glsl_int_type, 4, "c"),
                 *d = array(glsl_int_type, 7, "d");
    nir_def *zero = b.imm_int(0), *n = t.int_input(), *sum = nullptr;
    nir_phi_instr *i = nullptr, *j = nullptr;
    nir_def *next_i = nullptr, *next_j = nullptr;
    nir_loop* inner = nullptr;
    nir_loop* outer = b.loop([&] {
      i = t.loop_phi();
      b.break_if(b.ige(&i->def, counted_outer ? b.imm_int(4) : n));
      nir_def* inner_zero = b.imm_int(0);
      inner = b.loop([&] {
        j = t.loop_phi();
        b.break_if(b.ige(&j->def, n));
        nir_def* element = b.load(b.deref_array(b.deref_array(b.deref_var(a), &i->def), &j->def));
        nir_def* other = b.load(b.deref_array(b.deref_var(d), &j->def));
        // n < 2 is decided by neither counter, so unrolling saves nothing on the selection; i < 2
        // is decided once the outer loop is unrolled.
        nir_def* test = b.ilt(selects_by_outer_counter ? &i->def : n, b.imm_int(2));
        sum = b.bcsel(test, element, other);
        b.store(b.deref_array(b.deref_var(c), &i->def), sum);
        next_j = b.iadd_imm(&j->def, 1);
      });
      t.close_phi(j, inner_zero, next_j);
      next_i = b.iadd_imm(&i->def, 1);
    });
    t.close_phi(i, zero, next_i);
    nir_metadata_require(t.b.impl, nir_metadata_loop_analysis);
    analysed result;
    for (auto [loop, info] : {std::pair{outer, &result.outer}, std::pair{inner, &result.inner}}) {
      info->cost_estimate = loop->info->cost_estimate;
      info->guessed_iterations = loop->info->guessed_iterations;
      info->max_iterations = loop->info->max_iterations;
      info->wants_full_unroll = loop->info->wants_full_unroll;
    }
    return result;
  };

  const analysed counted = analyse(true, false), guessed = analyse(false, false);
  EXPECT_EQ(counted.outer.max_iterations, 4u);
  EXPECT_TRUE(counted.outer.wants_full_unroll) << "c[i] in the inner loop walks the whole of c";
  EXPECT_EQ(guessed.outer.guessed_iterations, 3u) << "a[i][j] in the inner loop; c is longer";
  for (const analysed& shader : {counted, guessed}) {
    EXPECT_EQ(shader.inner.guessed_iterations, 5u) << "a[i][j] indexes a row of 5 by j; c is not j's";
    EXPECT_FALSE(shader.inner.wants_full_unroll);
  }
  // A selection by i < 2 costs the outer loop -1 instead of 1, and the inner loop what it did.
  const analysed selecting = analyse(true, true);
  EXPECT_EQ(selecting.outer.cost_estimate + 2, counted.outer.cost_estimate);
  EXPECT_EQ(selecting.inner.cost_estimate, counted.inner.cost_estimate);
  // The body of the inner loop is part of the outer loop's cost, so the outer estimate has to be
  // the larger.
  EXPECT_GT(counted.outer.cost_estimate, counted.inner.cost_estimate);
}

}  // namespace
}  // namespace brelind
