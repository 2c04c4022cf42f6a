// The passes of the optimisation loop against the interpreter, one at a time and in every state that the others
// leave a shader in.
#include <functional>
#include <optional>
#include <random>

#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/serialize.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/control_flow/conditional_discard.h"
#include "compiler/nir/opt/control_flow/dead_cf.h"
#include "compiler/nir/opt/control_flow/if.h"
#include "compiler/nir/opt/control_flow/if_to_select.h"
#include "compiler/nir/opt/control_flow/remove_phis.h"
#include "compiler/nir/opt/control_flow/restructure.h"
#include "compiler/nir/opt/loops/loop.h"
#include "compiler/nir/opt/loops/loop_unroll.h"
#include "compiler/nir/opt/memory/access_flags.h"
#include "compiler/nir/opt/memory/barriers.h"
#include "compiler/nir/opt/memory/load_store_vectorize.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/values/cse.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/values/intrinsics.h"
#include "compiler/nir/opt/values/phi_precision.h"
#include "compiler/nir/opt/values/shrink_vectors.h"
#include "compiler/nir/opt/values/undef.h"
#include "compiler/nir/opt/values/vectorize_alu.h"
#include "compiler/nir/opt/variables/combine_stores.h"
#include "compiler/nir/opt/variables/copy_prop_vars.h"
#include "compiler/nir/opt/variables/dead_write_vars.h"
#include "compiler/nir/opt/variables/find_array_copies.h"
#include "compiler/nir/opt/variables/shrink_stores.h"
#include "support/nir/test_shader.h"
#include "util/byte_stream.h"

namespace brelind {
namespace {

struct named_pass {
  const char* name;
  bool (*run)(nir_shader*);
  bool rarely_applies = false;
};

constexpr named_pass main_loop[] = {
    {"copy_prop_vars", nir_opt_copy_prop_vars},
    {"dead_write_vars", nir_opt_dead_write_vars},
    {"vars_to_ssa", nir_lower_vars_to_ssa},
    {"copy_prop", nir_opt_copy_prop},
    {"remove_phis", nir_opt_remove_phis},
    {"dce", nir_opt_dce},
    {"loop", nir_opt_loop},
    {"if", [](nir_shader* shader) { return nir_opt_if(shader, nir_opt_if_fold_bool_phis); }},
    {"dead_cf", nir_opt_dead_cf},
    {"cse", nir_opt_cse},
    {"if_to_select", [](nir_shader* shader) { return nir_opt_if_to_select(shader, 8, true, true); }},
    {"algebraic", nir_apply_algebraic_rules},
    {"constant_fold", nir_opt_constant_fold},
    {"loop_unroll", nir_opt_loop_unroll},
    {"undef", nir_opt_undef, true},
    {"find_array_copies", nir_opt_find_array_copies, true},
    {"conditional_discard", nir_opt_conditional_discard},
    {"shrink_vectors", [](nir_shader* shader) { return nir_opt_shrink_vectors(shader, true); }},
    {"shrink_stores", [](nir_shader* shader) { return nir_opt_shrink_stores(shader, true); }, true},
    {"vectorize_alu", [](nir_shader* shader) { return nir_opt_vectorize_alu(shader); }},
    {"combine_stores", [](nir_shader* shader) { return nir_opt_combine_stores(shader, nir_var_all); }, true},
    {"load_store_vectorize",
     [](nir_shader* shader) {
       auto fits = [](const nir_mem_vectorize_candidate& access) {
         return access.bit_size == 32 && access.num_components <= 4;
       };
       return nir_opt_load_store_vectorize(shader, {.callback = fits, .modes = nir_var_mem_ubo | nir_var_mem_ssbo});
     }},
};

TEST(nir_main_loop, keeps_results_and_ends_in_any_order) {
  constexpr unsigned shaders = 200, max_rounds = 30;
  const glsl_type_cache_reference types;
  const nir_shader_compiler_options compiler = {.unroll_max_iterations = 4};
  std::map<std::string, bool> was_used;
  for (uint32_t seed = 0; seed < shaders; seed++) {
    const tree_ptr<nir_shader> shader = nir_random_shader(seed, {.compiler = &compiler,
                                                                 .statements = 12,
                                                                 .ssa = seed % 2 == 0,
                                                                 .returns = seed % 5 == 0,
                                                                 .discards = seed % 7 == 0,
                                                                 .aggregates = seed % 3 == 0});
    std::vector<named_pass> passes(std::begin(main_loop), std::end(main_loop));
    if (seed % 4) std::ranges::shuffle(passes, std::minstd_rand(seed));
    bool progress = true;
    for (unsigned round = 0; std::exchange(progress, false); round++) {
      for (const named_pass& pass : passes) {
        bool changed = false;
        ASSERT_TRUE(nir_pass_keeps_results(shader.get(), pass.run, &changed)) << pass.name << " on shader " << seed;
        ASSERT_FALSE(changed && round >= max_rounds) << pass.name << " never settles on shader " << seed << "\n"
                                                     << nir_shader_to_string(shader.get());
        was_used[pass.name] |= changed || pass.rarely_applies;
        progress |= changed;
      }
    }
  }
  for (const auto& [name, used] : was_used) EXPECT_TRUE(used) << name;
}

// The loops of a list as brackets, each holding those within it: "(())()".
std::string loop_nests(const nir_cf_node_list& list) {
  std::string nests;
  for (const nir_cf_node& node : list) {
    if (const auto* branch = node.as<nir_if>())
      nests += loop_nests(branch->then_list) + loop_nests(branch->else_list);
    else if (const auto* loop = node.as<nir_loop>())
      nests += "(" + loop_nests(loop->body) + ")";
  }
  return nests;
}

// Runs the pass until it makes no progress, checking each run against the interpreter. Returns the loops left after
// each run that made progress.
std::vector<std::string> loop_nests_by_run(nir_shader* shader) {
  std::vector<std::string> left;
  for (bool changed = true; changed && left.size() <= 200;) {
    EXPECT_TRUE(nir_pass_keeps_results(shader, nir_opt_loop_unroll, &changed));
    EXPECT_EQ(nir_validation_errors(shader), "");
    if (changed) left.push_back(loop_nests(nir_entrypoint_impl(shader)->body));
  }
  return left;
}

// A local integer that starts at 0.
nir_variable* zeroed_int(nir_builder& b, const char* name) {
  nir_variable* variable = nir_local_variable_create(b.impl, glsl_int_type, name);
  b.store(variable, b.imm_int(0));
  return variable;
}

// for (i = 0; i < count; i++) body(i), the loop that most of these tests unroll.
void counted_loop(nir_test_shader& t, unsigned count, const std::function<void(nir_def* i)>& body) {
  nir_builder& b = t.b;
  nir_phi_instr* i = nullptr;
  nir_def *zero = b.imm_int(0), *next = nullptr;
  b.loop([&] {
    i = t.loop_phi();
    b.break_if(b.ige(&i->def, b.imm_int(count)));
    body(&i->def);
    next = b.iadd_imm(&i->def, 1);
  });
  t.close_phi(i, zero, next);
}

// A counted loop is unrolled when its count fits the limit and its cost the limit's share of 26 per iteration, one
// that runs once too; the loop's own control overrides both. A loop that adds doubles in software has a limit of its
// own, when there is one, which may be above or below the usual one.
TEST(loop_unroll, counted_loops_within_the_limits) {
  constexpr unsigned limit = 32;
  const struct {
    unsigned count, body_additions;
    nir_loop_control control;
    bool unrolled;
    unsigned fp64_limit = 0;
    bool software_doubles = false;  // and a double added in each iteration
  } cases[] = {
      {3, 4, nir_loop_control_none, true},
      {3, 300, nir_loop_control_none, false},
      {32, 4, nir_loop_control_none, true},
      {33, 1, nir_loop_control_none, false},
      {33, 1, nir_loop_control_unroll, true},
      {1, 1, nir_loop_control_dont_unroll, false},
      {1, 400, nir_loop_control_none, true},
      {1, 450, nir_loop_control_none, false},
      {33, 1, nir_loop_control_none, true, 160, true},
      {33, 1, nir_loop_control_none, false, 160, false},
      {6, 1, nir_loop_control_none, false, 4, true},
      {6, 1, nir_loop_control_none, true, 4, false},
      {6, 1, nir_loop_control_none, true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    t.options.unroll_max_iterations = limit;
    t.options.unroll_max_iterations_fp64 = c.fp64_limit;
    if (c.software_doubles) t.options.fp64_expand_mask = lower_doubles_full_software;
    nir_builder& b = t.b;
    nir_def *zero = b.imm_int(0), *step = t.int_input(), *next = nullptr, *sum = nullptr, *double_sum = nullptr;
    nir_def *double_step = c.software_doubles ? t.input(1, 64) : nullptr, *half = b.imm_float(0.5, 64);
    nir_phi_instr *i = nullptr, *total = nullptr, *double_total = nullptr;
    nir_loop* loop = b.loop([&] {
      i = t.loop_phi();
      total = t.loop_phi();
      if (double_step) double_total = t.loop_phi(64);
      b.break_if(b.ige(&i->def, b.imm_int(c.count)));
      sum = &total->def;
      for (unsigned k = 0; k < c.body_additions; k++) sum = b.iadd(b.imul(sum, step), &i->def);
      if (double_step) double_sum = b.fadd(&double_total->def, double_step);
      next = b.iadd_imm(&i->def, 1);
    });
    loop->control = c.control;
    t.close_phi(i, zero, next);
    t.close_phi(total, zero, sum);
    t.output(&total->def);
    if (double_step) {
      t.close_phi(double_total, half, double_sum);
      t.output(&double_total->def, nir_type_float);
    }

    bool changed = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
    EXPECT_EQ(changed, c.unrolled) << nir_shader_to_string(b.shader);
    bool has_loop = false;
    for (const nir_cf_node& node : b.impl->body) has_loop |= node.as<nir_loop>() != nullptr;
    EXPECT_EQ(has_loop, !c.unrolled);
  }
}

// A loop whose exact exit fires before the first iteration runs none, whatever an array guesses of its other exit:
// it goes within any limit.
TEST(loop_unroll, a_loop_that_runs_no_iteration_goes_whatever_an_array_guesses) {
  nir_test_shader t;
  t.options.unroll_max_iterations = 32;
  nir_builder& b = t.b;
  nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 40), "array");
  nir_def *zero = b.imm_int(0), *n = t.int_input(), *next = nullptr;
  for (unsigned k = 0; k < 40; k++) b.store(b.deref_array(b.deref_var(array), k), b.imm_int(k));
  nir_phi_instr* i = nullptr;
  b.loop([&] {
    i = t.loop_phi();
    b.break_if(b.ige(&i->def, n));
    b.break_if(b.ige(&i->def, zero));
    b.store(b.deref_array(b.deref_var(array), &i->def),
            b.iadd_imm(b.load(b.deref_array(b.deref_var(array), &i->def)), 1));
    next = b.iadd_imm(&i->def, 1);
  });
  t.close_phi(i, zero, next);
  t.output(b.load(b.deref_array(b.deref_var(array), 0)));

  bool changed = false;
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(loop_nests(b.impl->body), "") << nir_shader_to_string(b.shader);
}

// A loop whose body is straight code reading a uniform buffer at an offset that follows the counter, or a storage
// buffer's element that it picks, may use the limit for loads; a constant offset does not earn it, nor does a read
// through a pointer at a constant element, which the other iterations repeat.
TEST(loop_unroll, loads_that_unrolling_can_overlap_have_a_limit_of_their_own) {
  enum class read { ubo_at_counter, ubo_at_constant, storage_element_at_counter, storage_through_pointer };
  const struct {
    unsigned loads_limit;
    read kind;
    bool unrolled;
  } cases[] = {
      {64, read::ubo_at_counter, true},
      {0, read::ubo_at_counter, false},
      {64, read::ubo_at_constant, false},
      {36, read::ubo_at_counter, false},
      {64, read::storage_element_at_counter, true},
      {64, read::storage_through_pointer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    t.options.unroll_max_iterations_loads = c.loads_limit;
    nir_builder& b = t.b;
    nir_def *zero = b.imm_int(0), *next = nullptr, *sum = nullptr;
    nir_phi_instr *i = nullptr, *total = nullptr;
    b.loop([&] {
      i = t.loop_phi();
      total = t.loop_phi();
      b.break_if(b.ige(&i->def, b.imm_int(40)));
      nir_def* value = nullptr;
      if (c.kind == read::ubo_at_counter || c.kind == read::ubo_at_constant) {
        value = b.load_ubo(0, c.kind == read::ubo_at_counter ? b.ishl(&i->def, b.imm_int(2)) : b.imm_int(4));
      } else {
        nir_deref_instr* buffer = b.deref_cast(b.imm_ivec({3, 0}), nir_var_mem_ssbo, glsl_int_type, 4);
        value = b.load(c.kind == read::storage_element_at_counter ? b.deref_ptr_as_array(buffer, &i->def) : buffer);
      }
      sum = b.iadd(&total->def, value);
      next = b.iadd_imm(&i->def, 1);
    });
    t.close_phi(i, zero, next);
    t.close_phi(total, zero, sum);
    t.output(&total->def);

    EXPECT_EQ(nir_opt_loop_unroll(b.shader), c.unrolled) << nir_shader_to_string(b.shader);
    EXPECT_EQ(t.count<nir_intrinsic_instr>() > 40, c.unrolled);
  }
}

// An exit that the counted one always forestalls goes with its if, even from a loop too long to unroll, when the
// branch without the break is empty; one whose other branch holds code stays. Removing one ends the run there, so
// that the loop after it waits for the next.
TEST(loop_unroll, exits_that_never_fire_go_from_a_loop_that_stays) {
  for (const bool other_branch_empty : {true, false}) {
    SCOPED_TRACE(other_branch_empty);
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    nir_builder& b = t.b;
    nir_def *zero = b.imm_int(0), *next = nullptr, *sum = nullptr;
    nir_variable* seen = nir_local_variable_create(b.impl, glsl_int_type, "seen");
    b.store(seen, zero);
    nir_phi_instr *i = nullptr, *total = nullptr;
    b.loop([&] {
      i = t.loop_phi();
      total = t.loop_phi();
      b.break_if(b.ige(&i->def, b.imm_int(40)));
      nir_def* never = b.ige(&i->def, b.imm_int(80));
      if (other_branch_empty)
        b.break_if(never);
      else
        b.if_else(never, [&] { b.jump(nir_jump_break); }, [&] { b.store(seen, &i->def); });
      sum = b.iadd(&total->def, &i->def);
      next = b.iadd_imm(&i->def, 1);
    });
    t.close_phi(i, zero, next);
    t.close_phi(total, zero, sum);
    nir_phi_instr* j = nullptr;
    b.loop([&] {
      j = t.loop_phi();
      b.break_if(b.ige(&j->def, b.imm_int(4)));
      b.store(seen, b.iadd(b.load(seen), &j->def));
      next = b.iadd_imm(&j->def, 1);
    });
    t.close_phi(j, zero, next);
    t.output(&total->def);
    t.output(b.load(seen));

    bool changed = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(loop_nests(b.impl->body), other_branch_empty ? "()()" : "()") << nir_shader_to_string(b.shader);
    const nir_loop* first = nullptr;
    for (const nir_cf_node& node : b.impl->body)
      if (!first) first = node.as<nir_loop>();
    ASSERT_TRUE(first);
    unsigned ifs = 0;
    for (const nir_cf_node& node : first->body) ifs += node.as<nir_if>() != nullptr;
    EXPECT_EQ(ifs, other_branch_empty ? 1u : 2u);
  }
}

// Counted loops with a second way out: an exit on an input before or after the counted one, a bound that is only a
// maximum, an exit that the counted one always forestalls; and a loop whose body ends in a break after two exits.
// Each becomes straight code, the exits that may still fire tested in every copy.
TEST(loop_unroll, loops_with_more_than_one_way_out) {
  enum class shape { input_exit_after, input_exit_before, bound_is_a_maximum, forestalled_exit, body_ends_in_break };
  for (const shape kind : {shape::input_exit_after, shape::input_exit_before, shape::bound_is_a_maximum,
                           shape::forestalled_exit, shape::body_ends_in_break}) {
    SCOPED_TRACE(int(kind));
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    nir_builder& b = t.b;
    nir_def *zero = b.imm_int(0), *n = t.int_input(), *next = nullptr, *sum = nullptr;
    if (kind == shape::body_ends_in_break) {
      nir_variable* result = nir_local_variable_create(b.impl, glsl_int_type, "result");
      b.store(result, zero);
      b.loop([&] {
        b.break_if(b.ieq(n, b.imm_int(1)));
        b.store(result, b.imul(n, n));
        b.break_if(b.ieq(n, b.imm_int(2)));
        b.store(result, b.iadd_imm(n, 5));
        b.jump(nir_jump_break);
      });
      t.output(b.load(result));
    } else {
      nir_phi_instr *i = nullptr, *total = nullptr;
      b.loop([&] {
        i = t.loop_phi();
        total = t.loop_phi();
        nir_def* counted =
            kind == shape::bound_is_a_maximum ? b.ige(&i->def, b.imin(n, b.imm_int(4))) : b.ige(&i->def, b.imm_int(4));
        nir_def* other = kind == shape::forestalled_exit ? b.ige(&i->def, b.imm_int(8)) : b.ieq(&i->def, n);
        if (kind == shape::input_exit_before) b.break_if(other);
        b.break_if(counted);
        if (kind == shape::input_exit_after || kind == shape::forestalled_exit) b.break_if(other);
        sum = b.iadd(b.imul(&total->def, n), &i->def);
        next = b.iadd_imm(&i->def, 1);
      });
      t.close_phi(i, zero, next);
      t.close_phi(total, zero, sum);
      t.output(&total->def);
    }

    bool changed = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    bool has_loop = false;
    for (const nir_block& block : b.impl->blocks()) has_loop |= block.enclosing_loop() != nullptr;
    EXPECT_FALSE(has_loop) << nir_shader_to_string(b.shader);
  }
}

// One run unrolls one loop of a list; the next loop waits for the next run. Nor is a loop unrolled whose count is not
// exact and which has three exits that may be taken.
TEST(loop_unroll, one_loop_of_a_list_in_each_run_and_at_most_two_exits_of_inexact_loops) {
  nir_test_shader t;
  t.options.unroll_max_iterations = 32;
  nir_builder& b = t.b;
  nir_def* n = t.int_input();
  nir_variable* total = zeroed_int(b, "total");
  auto loop_of_four = [&](bool three_exits) {
    counted_loop(t, 4, [&](nir_def* i) {
      if (three_exits) {
        b.break_if(b.ieq(i, n));
        b.if_else(
            b.ige(i, b.imm_int(8)), [&] { b.jump(nir_jump_break); },
            [&] { b.store(total, b.iadd_imm(b.load(total), 100)); });
      }
      b.store(total, b.iadd(b.imul(b.load(total), n), i));
    });
  };
  loop_of_four(false);
  loop_of_four(false);
  loop_of_four(true);
  t.output(b.load(total));

  auto loops_left = [&] {
    unsigned count = 0;
    for (const nir_block& block : b.impl->blocks()) count += nir_block_following_loop(&block) != nullptr;
    return count;
  };
  for (const unsigned left : {2u, 1u}) {
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll));
    EXPECT_EQ(loops_left(), left) << nir_shader_to_string(b.shader);
  }
  bool changed = true;
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
  EXPECT_FALSE(changed);
}

// A loop over a local array of 8 whose count is unknown runs 8 iterations unrolled, then a loop that no longer
// touches the array; when the exit also compares an element, that comparison leaves the remaining loop at once.
TEST(loop_unroll, guessed_counts_leave_a_loop_without_the_array) {
  for (const bool exit_compares_element : {false, true}) {
    SCOPED_TRACE(exit_compares_element);
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    nir_builder& b = t.b;
    nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 8), "array");
    nir_def *zero = b.imm_int(0), *n = t.int_input(), *next = nullptr;
    for (unsigned k = 0; k < 8; k++) b.store(b.deref_array(b.deref_var(array), k), b.imm_int(k * 3));
    nir_phi_instr* i = nullptr;
    b.loop([&] {
      i = t.loop_phi();
      nir_def* element = b.load(b.deref_array(b.deref_var(array), &i->def));
      nir_def* done = b.ige(&i->def, n);
      b.break_if(exit_compares_element ? b.ior(done, b.ieq(element, b.imm_int(-1))) : done);
      b.store(b.deref_array(b.deref_var(array), &i->def), b.iadd_imm(element, 1));
      next = b.iadd_imm(&i->def, 1);
    });
    t.close_phi(i, zero, next);
    for (unsigned k = 0; k < 8; k++) t.output(b.load(b.deref_array(b.deref_var(array), k)));

    bool changed = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
    ASSERT_TRUE(changed);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    const nir_loop* remainder = nullptr;
    for (const nir_block& block : b.impl->blocks())
      if (const nir_loop* inner = block.enclosing_loop()) remainder = inner;
    ASSERT_TRUE(remainder) << nir_shader_to_string(b.shader);
    EXPECT_TRUE(remainder->partially_unrolled);
    unsigned array_accesses = 0, true_exits = 0;
    for (const nir_instr& instr : remainder->each())
      if (const auto* access = instr.as<nir_intrinsic_instr>(); access && access->info().num_srcs && access->deref(0))
        array_accesses++;
    for (const nir_alu_instr& either : remainder->each<nir_alu_instr>())
      true_exits += either.op == nir_op_ior && either.src[1].ssa->is_const();
    EXPECT_EQ(array_accesses, 0u) << nir_shader_to_string(b.shader);
    EXPECT_EQ(true_exits, exit_compares_element ? 1u : 0u) << nir_shader_to_string(b.shader);
    EXPECT_FALSE(nir_opt_loop_unroll(b.shader)) << "the remaining loop is unrolled again";
  }
}

// Counted loops, each holding the next, with the loops left after each run of the pass. A nest goes from the inside
// out, a level in each run: a loop within which something changed waits for the next run, and a loop around one that
// stays waits for good, unless it runs once.
TEST(loop_unroll, a_nest_goes_from_the_inside_out_a_level_in_each_run) {
  auto nest_of = [](unsigned depth) { return std::string(depth, '(') + std::string(depth, ')'); };
  auto unwinding = [&](unsigned depth) {
    std::vector<std::string> left;
    while (depth--) left.push_back(nest_of(depth));
    return left;
  };
  const struct {
    std::vector<unsigned> counts;  // outermost first
    std::vector<std::string> loops_left;
  } cases[] = {
      {{1, 1}, {"()", ""}},
      {{2, 3}, {"()", ""}},
      {{2, 100}, {}},
      {{1, 100}, {"()"}},
      {{3, 1, 100}, {"(())"}},
      {{2, 2, 2, 2}, unwinding(4)},
      {{2, 1, 1}, unwinding(3)},
      {std::vector<unsigned>(100, 1), unwinding(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    nir_builder& b = t.b;
    nir_variable* total = zeroed_int(b, "total");
    nir_def* step = t.int_input();
    auto nest = [&](auto& self, size_t level) -> void {
      if (level == c.counts.size()) return;
      counted_loop(t, c.counts[level], [&](nir_def* i) {
        b.store(b.deref_var(total), b.iadd(b.imul(b.load(b.deref_var(total)), step), i));
        self(self, level + 1);
      });
    };
    nest(nest, 0);
    t.output(b.load(b.deref_var(total)));

    EXPECT_EQ(loop_nests_by_run(b.shader), c.loops_left) << nir_shader_to_string(b.shader);
  }
}

// A change within a loop, an inner loop unrolled or an exit that never fires removed from one, makes the loop wait for
// the next run, though it could be unrolled now; the walk goes on with the loop after it, which runs once around a loop
// too long to unroll.
TEST(loop_unroll, a_loop_waits_for_the_next_run_after_a_change_within) {
  const struct {
    unsigned outer_count, inner_count;
    bool inner_has_exit_that_never_fires;
    std::vector<std::string> loops_left;
  } cases[] = {
      {2, 3, false, {"()()", "()"}},
      {1, 40, true, {"(())()", "()()"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    nir_builder& b = t.b;
    nir_variable* total = zeroed_int(b, "total");
    nir_def* step = t.int_input();
    auto summing_loop = [&](unsigned count, bool exit_that_never_fires, const std::function<void()>& body) {
      counted_loop(t, count, [&](nir_def* i) {
        if (exit_that_never_fires) b.break_if(b.ige(i, b.imm_int(2 * count)));
        b.store(b.deref_var(total), b.iadd(b.imul(b.load(b.deref_var(total)), step), i));
        body();
      });
    };
    summing_loop(c.outer_count, false, [&] { summing_loop(c.inner_count, c.inner_has_exit_that_never_fires, [] {}); });
    // One that runs once around one that stays.
    summing_loop(1, false, [&] { summing_loop(40, false, [] {}); });
    t.output(b.load(b.deref_var(total)));

    EXPECT_EQ(loop_nests_by_run(b.shader), c.loops_left) << nir_shader_to_string(b.shader);
  }
}

// A loop whose body ends in a break becomes its body with up to three exits before that; with four it stays.
TEST(loop_unroll, a_loop_that_ends_in_a_break_goes_with_at_most_three_exits) {
  for (const unsigned exits : {0u, 3u, 4u}) {
    SCOPED_TRACE(exits);
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    nir_builder& b = t.b;
    nir_def* n = t.int_input();
    nir_variable* result = zeroed_int(b, "result");
    b.loop([&] {
      for (unsigned k = 0; k < exits; k++) {
        b.break_if(b.ieq(n, b.imm_int(k)));
        b.store(result, b.iadd(b.imul(b.load(result), n), b.imm_int(k + 1)));
      }
      b.jump(nir_jump_break);
    });
    t.output(b.load(result));

    EXPECT_EQ(loop_nests_by_run(b.shader), exits <= 3 ? std::vector<std::string>{""} : std::vector<std::string>{});
  }
}

// Loops in both branches of an if and after it: the run that unrolls the first loop of the then-branch leaves the
// second for the next, and goes on in the else-branch and after the if.
TEST(loop_unroll, the_lists_of_an_if_and_what_follows_it_go_on_after_an_unroll) {
  nir_test_shader t;
  t.options.unroll_max_iterations = 32;
  nir_builder& b = t.b;
  nir_def* n = t.int_input();
  nir_variable* total = zeroed_int(b, "total");
  auto loop_of_four = [&](int scale) {
    counted_loop(t, 4, [&](nir_def* i) { b.store(total, b.iadd(b.imul(b.load(total), n), b.imul_imm(i, scale))); });
  };
  b.if_else(
      b.ilt(n, b.imm_int(2)),
      [&] {
        loop_of_four(1);
        loop_of_four(2);
      },
      [&] { loop_of_four(3); });
  loop_of_four(4);
  t.output(b.load(total));

  EXPECT_EQ(loop_nests_by_run(b.shader), (std::vector<std::string>{"()", ""})) << nir_shader_to_string(b.shader);
}

// Unrolling that removes indirect accesses may pass the cost limit for a loop of known count, not for one whose count
// is guessed from the array that it indexes.
TEST(loop_unroll, forced_unrolling_passes_the_cost_limit_only_for_known_counts) {
  const struct {
    bool count_known, costly, indirect_locals;
    bool unrolled;
  } cases[] = {
      {true, true, true, true},   {true, true, false, false}, {true, false, false, true},
      {false, true, true, false}, {false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    t.options.unroll_indirect_modes = c.indirect_locals ? nir_var_function_temp : nir_var_none;
    nir_builder& b = t.b;
    // Longer than the known count, so that walking it all does not ask for unrolling by itself.
    nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 16), "array");
    nir_def *zero = b.imm_int(0), *n = t.int_input(), *next = nullptr;
    for (unsigned k = 0; k < 16; k++) b.store(b.deref_array(b.deref_var(array), k), b.imm_int(k));
    nir_phi_instr* i = nullptr;
    b.loop([&] {
      i = t.loop_phi();
      b.break_if(b.ige(&i->def, c.count_known ? b.imm_int(8) : n));
      nir_def* value = b.load(b.deref_array(b.deref_var(array), &i->def));
      for (unsigned k = 0; k < (c.costly ? 100 : 2); k++) value = b.iadd(b.imul(value, n), &i->def);
      b.store(b.deref_array(b.deref_var(array), &i->def), value);
      next = b.iadd_imm(&i->def, 1);
    });
    t.close_phi(i, zero, next);
    for (unsigned k = 0; k < 16; k++) t.output(b.load(b.deref_array(b.deref_var(array), k)));

    bool changed = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
    EXPECT_EQ(changed, c.unrolled) << nir_shader_to_string(b.shader);
  }
}

// A loop that runs once, in the shapes that laying it out in place must follow: the break in either branch, work in the
// branch that leaves reading a value from before the exit, an if ahead of the exit, a phi that takes another's value
// round, and values of the loop read after it through phis of the block after it or directly.
TEST(loop_unroll, a_loop_that_runs_once_keeps_its_results_in_place) {
  enum shape : unsigned { break_in_else = 1, work_on_leaving = 2, if_before_exit = 4, swap = 8, exit_phis = 16 };
  constexpr unsigned all_shapes = 32;
  for (unsigned shape = 0; shape < all_shapes; ++shape) {
    SCOPED_TRACE(shape);
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    nir_builder& b = t.b;
    nir_def *input = t.int_input(), *zero = b.imm_int(0), *five = b.imm_int(5);
    nir_phi_instr *i = nullptr, *a = nullptr, *c = nullptr;
    nir_def *before = nullptr, *left = nullptr, *next_i = nullptr, *next_a = nullptr, *next_c = nullptr;
    b.loop([&] {
      i = t.loop_phi();
      a = t.loop_phi();
      c = t.loop_phi();
      before = b.iadd(&a->def, input);
      if (shape & if_before_exit)
        before = b.if_else(b.ilt(input, zero), [&] { return b.ineg(before); }, [&] { return b.iadd_imm(before, 7); });
      nir_def* done = b.ige(&i->def, b.imm_int(1));
      nir_if* exit = nir_push_if(b, shape & break_in_else ? b.inot(done) : done);
      if (shape & break_in_else) nir_push_else(b, exit);
      if (shape & work_on_leaving) left = b.imul(before, &c->def);
      b.jump(nir_jump_break);
      nir_pop_if(b, exit);
      next_i = b.iadd_imm(&i->def, 1);
      next_a = b.iadd_imm(&a->def, 3);
      next_c = shape & swap ? &a->def : b.iadd_imm(&c->def, 1);
    });
    t.close_phi(i, zero, next_i);
    t.close_phi(a, input, next_a);
    t.close_phi(c, five, next_c);
    std::vector<nir_def*> results = {before, &a->def, &c->def};
    if (left) results.push_back(left);
    nir_block* after = b.cursor.current_block();
    if (shape & exit_phis) {
      nir_block* leaving = nir_block_get_predecessors_sorted(after)[0];
      for (nir_def*& value : results) value = nir_insert_phi(after, {{leaving, value}}, b.impl);
    }
    b.cursor = nir_after_block(after);
    for (nir_def* value : results) t.output(value);

    bool changed = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(t.count<nir_phi_instr>(), shape & if_before_exit ? 2u : 0u) << nir_shader_to_string(b.shader);
  }
}

// Derefs made in one block and used in another, before the exit and in an if after it, and one made before the loop:
// after the unroll each stands in the block of its use, in a counted loop, a loop whose body ends in a break and one
// unrolled by the count that its array guesses.
TEST(loop_unroll, unrolled_derefs_stand_in_the_blocks_of_their_uses) {
  enum class shape { counted, ends_in_break, guessed };
  for (const shape kind : {shape::counted, shape::ends_in_break, shape::guessed}) {
    SCOPED_TRACE(int(kind));
    nir_test_shader t;
    t.options.unroll_max_iterations = 32;
    nir_builder& b = t.b;
    nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 4), "array");
    nir_def *zero = b.imm_int(0), *n = t.int_input(), *next = nullptr;
    for (unsigned k = 0; k < 4; k++) b.store(b.deref_array(b.deref_var(array), k), b.imm_int(k * 3));
    nir_deref_instr* first = b.deref_array(b.deref_var(array), 0);
    nir_def* within = b.iand_imm(n, 3);
    nir_phi_instr* i = nullptr;
    b.loop([&] {
      nir_def* index = within;
      if (kind != shape::ends_in_break) {
        i = t.loop_phi();
        index = &i->def;
      }
      nir_deref_instr* element = b.deref_array(b.deref_var(array), index);
      b.break_if(kind == shape::guessed ? b.ige(index, n) : b.ige(index, b.imm_int(3)));
      b.if_else(
          b.ieq(b.load(element), n), [&] { b.store(element, b.iadd(b.load(first), index)); },
          [&] { b.store(first, b.load(element)); });
      b.store(element, b.iadd_imm(b.load(element), 1));
      if (kind == shape::ends_in_break)
        b.jump(nir_jump_break);
      else
        next = b.iadd_imm(index, 1);
    });
    if (i) t.close_phi(i, zero, next);
    for (unsigned k = 0; k < 4; k++) t.output(b.load(b.deref_array(b.deref_var(array), k)));

    bool changed = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_loop_unroll, &changed));
    ASSERT_TRUE(changed);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    for (const nir_deref_instr& deref : b.impl->each<nir_deref_instr>())
      for (const nir_src& use : deref.def.uses)
        EXPECT_EQ(nir_src_use_block(&use), deref.block) << nir_shader_to_string(b.shader);
  }
}

// The passes that callers run once, outside the loop, on the shaders the loop leaves and on those it never saw.
TEST(nir_main_loop, passes_run_once_keep_results) {
  constexpr named_pass once[] = {
      {"phi_precision", nir_opt_phi_precision, true},
      {"intrinsics", nir_opt_intrinsics, true},
      {"access_flags", [](nir_shader* shader) { return nir_opt_access_flags(shader, {}); }, true},
      {"combine_barriers", [](nir_shader* shader) { return nir_opt_combine_barriers(shader); }, true},
      {"barrier_memory_modes", nir_opt_barrier_memory_modes, true},
  };
  const glsl_type_cache_reference types;
  for (const named_pass& pass : once) {
    bool changed_any = false;
    for (uint32_t seed = 0; seed < 100; seed++) {
      const tree_ptr<nir_shader> shader =
          nir_random_shader(seed, {.ssa = seed % 2 == 0, .discards = seed % 3 == 0, .aggregates = seed % 4 == 0});
      if (seed % 2) {
        for (const named_pass& step : main_loop) step.run(shader.get());
      }
      bool changed = false;
      ASSERT_TRUE(nir_pass_keeps_results(shader.get(), pass.run, &changed)) << pass.name << " on shader " << seed;
      changed_any |= changed;
    }
    EXPECT_TRUE(changed_any || pass.rarely_applies) << pass.name;
  }
}

std::vector<uint8_t> stream_of(const nir_shader* shader) {
  byte_writer writer;
  EXPECT_TRUE(nir_serialize(writer, shader));
  return writer.finish();
}

// The shape that a long switch takes, one case nested in the last one's else, in a loop that the cases break out of;
// then as deep a nest of ifs without jumps. Every pass, the validator, a copy and a round trip through the stream
// follow the nesting on a stack of their own: on the thread's, this depth overflows it (the more so under the
// sanitiser).
TEST(nir_main_loop, passes_follow_nesting_of_any_depth) {
  constexpr int depth = 8000;
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_variable* red = nir_local_variable_create(b.impl, glsl_float_type, "red");
  nir_def* selector = t.int_input();
  b.store(red, b.imm_float(0.25));
  std::vector<nir_if*> nest;
  b.loop([&] {
    for (int level = 0; level < depth; ++level) {
      nest.push_back(nir_push_if(b, b.ieq(selector, b.imm_int(level))));
      b.store(red, b.imm_float((level % 7) / 8.0));
      b.jump(nir_jump_break);
      nir_push_else(b, nest.back());
    }
    b.store(red, b.imm_float(1.0));
    for (; !nest.empty(); nest.pop_back()) nir_pop_if(b, nest.back());
    b.jump(nir_jump_break);
  });
  for (int level = 0; level < depth; ++level) {
    nest.push_back(nir_push_if(b, b.ilt(selector, b.imm_int(depth - level))));
    b.store(red, b.fadd(b.load(red), b.imm_float(0.0625)));
  }
  for (; !nest.empty(); nest.pop_back()) nir_pop_if(b, nest.back());
  t.output(b.load(red), nir_type_float);

  for (const named_pass& pass : main_loop) pass.run(b.shader);
  ASSERT_EQ(nir_validation_errors(b.shader), "");
  const std::vector<uint8_t> stream = stream_of(b.shader);
  byte_reader reader(stream);
  const tree_ptr<nir_shader> read(nir_deserialize(nullptr, nullptr, reader));
  ASSERT_TRUE(read);
  EXPECT_EQ(nir_validation_errors(read.get()), "");
  EXPECT_EQ(stream_of(read.get()), stream);
  const tree_ptr<nir_shader> copy(nir_shader_clone(nullptr, b.shader));
  EXPECT_EQ(nir_validation_errors(copy.get()), "");
  EXPECT_EQ(stream_of(copy.get()), stream);
}

// A 32-bit phi whose values all come from, or all go to, 16 bits becomes a 16-bit phi, where constants survive that.
TEST(phi_precision, narrows_phis_between_conversions) {
  enum sources { float_inputs, half_inputs, short_inputs, mixed_inputs };
  enum users { narrowing, narrowing_and_fadd, widened_output };
  const struct {
    sources kind;
    users use;
    std::optional<double> constant;  // replaces the else side
    bool narrowed;
    uint32_t float_controls = FLOAT_MODE_DEFAULT;
  } cases[] = {
      {float_inputs, narrowing, {}, true},
      {float_inputs, narrowing_and_fadd, {}, false},
      {half_inputs, widened_output, {}, true},
      {half_inputs, widened_output, 0.5, true},
      {half_inputs, widened_output, 0.1, false},
      {short_inputs, widened_output, -5, true},
      {short_inputs, widened_output, 70000, false},
      {mixed_inputs, widened_output, {}, false},
      // A 16-bit denormal is exact, unless 16-bit denormals may be flushed.
      {half_inputs, widened_output, 0x1p-20, true},
      {half_inputs, widened_output, 0x1p-20, false, FLOAT_MODE_FLUSH_DENORMS_FP16},
      {half_inputs, widened_output, 0x1p-14, true, FLOAT_MODE_FLUSH_DENORMS_FP16},
  };
  for (const auto& c : cases) {
    nir_test_shader t;
    nir_builder& b = t.b;
    b.shader->info.float_controls_execution_mode = c.float_controls;
    auto value = [&](bool first) -> nir_def* {
      if (!first && c.constant)
        return c.kind == short_inputs ? b.imm_int(int64_t(*c.constant)) : b.imm_float(*c.constant);
      switch (c.kind) {
        case float_inputs: return t.input();
        case half_inputs: return b.f2f32(t.input(1, 16));
        case short_inputs: return b.i2i32(t.int_input(1, 16));
        case mixed_inputs: return first ? b.f2f32(t.input(1, 16)) : b.i2i32(t.int_input(1, 16));
      }
      return nullptr;
    };
    nir_def* phi = b.if_else(b.flt(t.input(), 0.0), [&] { return value(true); }, [&] { return value(false); });
    switch (c.use) {
      case narrowing: t.output(b.f2f16(phi)), t.output(b.f2fmp(phi)); break;
      case narrowing_and_fadd: t.output(b.f2f16(phi)), t.output(b.fadd(phi, 1.0)); break;
      case widened_output: t.output(phi); break;
    }
    bool changed = false;
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_phi_precision, &changed)) << c.kind << " " << c.use;
    EXPECT_EQ(changed, c.narrowed) << c.kind << " " << c.use;
    unsigned half_phis = 0;
    for (nir_phi_instr& each : b.impl->each<nir_phi_instr>()) half_phis += each.def.bit_size == 16;
    EXPECT_EQ(half_phis, c.narrowed ? 1u : 0u) << c.kind << " " << c.use;
  }
}

}  // namespace
}  // namespace brelind
