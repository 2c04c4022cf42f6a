/*
 * Tests passes that move shader variables and control flow towards plain SSA values. A test builds
 * a shader through the builder, or asks for random ones, and mostly hands the pass to a helper
 * that checks that the outputs stay the same; it then inspects the shape left behind, such as the
 * number of phis or the accesses that remain. Tests on the fixture use the one shader it holds,
 * while tests with a table of cases build a new shader for each row. Pointers to instructions
 * taken before a pass are often read again afterwards, to see what their sources have become.
 */
#include <functional>

#include "compiler/nir/analysis/use_dominance.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/control/inline_functions.h"
#include "compiler/nir/lower/control/loop_closed_ssa.h"
#include "compiler/nir/lower/control/phis_to_scalar.h"
#include "compiler/nir/lower/control/registers_to_ssa.h"
#include "compiler/nir/lower/control/returns.h"
#include "compiler/nir/lower/leave_ssa.h"
#include "compiler/nir/lower/variables/const_arrays.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/variables/globals_to_local.h"
#include "compiler/nir/lower/variables/indirect_derefs.h"
#include "compiler/nir/lower/variables/initializers.h"
#include "compiler/nir/lower/variables/mediump_vars.h"
#include "compiler/nir/lower/variables/split_per_member.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/variables/deref_chains.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Inherits the shader helper, so test bodies can write b, output() or count() directly. gtest
// makes a new fixture for each test, and with it a new shader.
class variables : public testing::Test, protected nir_test_shader {};

// Looks through the entry point alone; instructions in other functions are not seen.
template <typename T>
bool any_instr(const nir_shader* shader, auto matches) {
  for (T& instr : nir_entrypoint_impl(shader)->each<T>())
    if (matches(instr)) return true;
  return false;
}

// The check for sources comes first because deref() reads a source, and some intrinsics have none.
bool accesses_locals(const nir_shader* shader) {
  return any_instr<nir_intrinsic_instr>(shader, [](auto& instr) {
    return !instr.src.empty() && instr.deref() && instr.deref()->modes == nir_var_function_temp;
  });
}

TEST_F(variables, locals_become_values) {
  const nir_random_shader_options aggregates = {.ssa = false, .aggregates = true};
  EXPECT_TRUE(nir_pass_keeps_random_results(nir_lower_vars_to_ssa, aggregates));
  EXPECT_TRUE(nir_pass_keeps_random_results(nir_split_var_copies, aggregates));
  // Copies first become loads and stores, then run-time indices become selections among constant
  // ones; what is left can all turn into values. The second call of the last pass must find
  // nothing more to do.
  auto remove_all = [](nir_shader* s) {
    nir_pass(s, nir_lower_var_copies);
    nir_pass(s, nir_lower_indirect_derefs, nir_var_function_temp, UINT32_MAX);
    nir_pass(s, nir_lower_vars_to_ssa);
    EXPECT_FALSE(accesses_locals(s));
    EXPECT_FALSE(nir_lower_vars_to_ssa(s));
    return true;
  };
  EXPECT_TRUE(nir_pass_keeps_random_results(remove_all, aggregates));
}

TEST_F(variables, returns_disappear) {
  auto lower = [](nir_shader* s) {
    const bool progress = nir_lower_returns_impl(nir_entrypoint_impl(s));
    EXPECT_FALSE(any_instr<nir_jump_instr>(s, [](auto& jump) { return jump.type == nir_jump_return; }));
    return progress;
  };
  // Runs once on shaders whose values are already in SSA form and once on shaders that still use
  // locals.
  for (bool ssa : {false, true}) EXPECT_TRUE(nir_pass_keeps_random_results(lower, {.ssa = ssa, .returns = true}, 300));
}

// A return at the bottom of a nest of ifs and loops, with work after every level that must not run once it has
// returned. Lowered on a stack of its own: the thread's would not hold the deep nest.
TEST(returns, a_return_at_any_depth_skips_the_rest) {
  struct row {
    int depth;
    // With 3, levels 2, 5, 8 and so on are loops; with 1000 and a depth of 200 there are none at
    // all.
    int loop_every;  // levels between loops; the others are ifs
    // Off for the deepest nests, which are lowered and validated but not run.
    bool interpret;
  };
  for (const row& row : {row{200, 1000, true}, row{200, 3, true}, row{40000, 1000, false}, row{40000, 7, false}}) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* total = nir_local_variable_create(b.impl, glsl_int_type, "total");
    nir_def* input = t.int_input();
    b.store(total, b.imm_int(0));
    std::vector<nir_cf_node*> nest;
    for (int level = 0; level < row.depth; ++level) {
      // The if at a level is skipped when the input equals the level's number plus one, so input 5
      // stops at level 4, while 0 goes through all of them.
      if (level % row.loop_every == row.loop_every - 1)
        nest.push_back(nir_push_loop(b));
      else
        nest.push_back(nir_push_if(b, b.ine(input, b.imm_int(level + 1))));
      // Counts the levels entered, so the total at the bottom equals the depth.
      b.store(total, b.iadd(b.load(total), b.imm_int(1)));
    }
    t.output(b.load(total));
    b.jump(nir_jump_return);
    // Closes the nest from the inside out, as the builder requires.
    for (bool innermost = true; !nest.empty(); nest.pop_back(), innermost = false) {
      if (auto* loop = nest.back()->as<nir_loop>()) {
        // Makes the loop run once. The innermost level already ends in the return, and nothing may
        // follow a jump in its block.
        if (!innermost) b.jump(nir_jump_break, loop);
        nir_pop_loop(b, loop);
      } else {
        nir_pop_if(b, &nest.back()->to<nir_if>());
      }
      // Large enough to stand out: a return that failed to skip this would change the second
      // output.
      b.store(total, b.iadd(b.load(total), b.imm_int(1000)));
    }
    t.output(b.load(total));

    const auto lower = [](nir_shader* s) { return nir_lower_returns_impl(nir_entrypoint_impl(s)); };
    if (row.interpret) {
      // Input 0 differs from every level's number, so this run takes all the ifs down to the
      // return.
      nir_run_inputs reaching_the_bottom;
      reaching_the_bottom.inputs[{0, 0}] = {};
      const nir_run_result before = nir_interpret(b.shader, reaching_the_bottom);
      ASSERT_EQ(before.error, "");
      // Proves that the return is reached before the pass runs; otherwise equal results would say
      // little about it.
      EXPECT_EQ(before.output_uint(0), unsigned(row.depth));
      EXPECT_TRUE(nir_pass_keeps_results(b.shader, lower)) << row.depth << " " << row.loop_every;
    } else {
      EXPECT_TRUE(lower(b.shader));
      EXPECT_EQ(nir_validation_errors(b.shader), "");
    }
    EXPECT_FALSE(any_instr<nir_jump_instr>(b.shader, [](auto& jump) { return jump.type == nir_jump_return; }));
  }
}

TEST_F(variables, changes_of_ssa_form_keep_results) {
  // With true all vector phis are split; with false the pass chooses by their sources, as the next
  // test shows in detail.
  EXPECT_TRUE(nir_pass_keeps_random_results([](nir_shader* s) { return nir_lower_phis_to_scalar(s, true); }));
  EXPECT_TRUE(nir_pass_keeps_random_results([](nir_shader* s) { return nir_lower_phis_to_scalar(s, false); }));
  EXPECT_TRUE(nir_pass_keeps_random_results(
      [](nir_shader* s) { return nir_leave_ssa(s) | nir_lower_reg_intrinsics_to_ssa(s); }));
}

// A vector phi is split when one of its sources will be scalar anyway: an ALU result, a constant, a load of
// memory outside the function, or a phi that is split itself (a loop phi fed by itself counts as such).
TEST(phis_to_scalar, phis_split_where_a_source_is_scalar_anyway) {
  using sources = std::pair<nir_def*, nir_def*>;
  const struct {
    const char* name;
    // Gives the value for the then branch; a null first means a texture lookup. The second member
    // of the pair is not read.
    std::function<sources(nir_test_shader&)> build;
    bool split;
  } cases[] = {
      {"a constant and a lookup", [](nir_test_shader& t) { return sources{t.b.imm_fvec({1, 2, 3, 4}), nullptr}; },
       true},
      {"two lookups", [](nir_test_shader&) { return sources{nullptr, nullptr}; }, false},
      {"a uniform and a lookup",
       [](nir_test_shader& t) {
         return sources{t.b.load(nir_variable_create(t.b.shader, nir_var_uniform, glsl_vec4_type, "u")), nullptr};
       },
       true},
      {"a local and a lookup",
       [](nir_test_shader& t) {
         return sources{t.b.load(nir_local_variable_create(t.b.impl, glsl_vec4_type, "l")), nullptr};
       },
       false},
  };
  for (const auto& [name, build, split] : cases) {
    SCOPED_TRACE(name);
    nir_test_shader t;
    nir_builder& b = t.b;
    // Yields a vector that no pass here would break into scalars, so by itself it gives no reason
    // to split the phi.
    auto lookup = [&] { return b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D}, {{nir_tex_src_coord, t.input(2)}}); };
    nir_def* merged = b.if_else(
        b.flt(t.input(), b.imm_float(0)),
        [&] {
          nir_def* first = build(t).first;
          return first ? first : lookup();
        },
        lookup);
    t.output(merged, nir_type_float);
    EXPECT_EQ(nir_lower_phis_to_scalar(b.shader, false), split);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    // A split vec4 phi leaves one phi for each of its four components.
    EXPECT_EQ(t.count<nir_phi_instr>(), split ? 4u : 1u);
  }

  // The loop case: the phi's sources are an undefined value and the phi itself, so the pass has to
  // decide about the phi while looking at it.
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def* initial = b.undef(2, 32);
  nir_phi_instr* carried;
  b.loop([&] {
    carried = t.loop_phi();
    // Set by hand before the phi gets its sources, to make it the same width as the two-component
    // initial value.
    carried->def.num_components = 2;
    b.break_if(b.flt(t.input(), b.imm_float(0)));
  });
  // Sources are added after the loop is built, because the value carried round is the phi's own.
  t.close_phi(carried, initial, &carried->def);
  t.output(&carried->def, nir_type_float);
  EXPECT_TRUE(nir_lower_phis_to_scalar(b.shader, false));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  // One phi for each of the two components.
  EXPECT_EQ(t.count<nir_phi_instr>(), 2u);
}

TEST_F(variables, values_leave_loops_through_phis) {
  nir_variable* counter = nir_local_variable_create(b.impl, glsl_int_type, "i");
  nir_def *limit = int_input(), *varying, *invariant;
  b.store(counter, b.imm_int(0));
  nir_loop* loop = b.loop([&] {
    // Computed inside the loop from a value outside it, so it is the same in every round.
    invariant = b.imul(limit, 3);
    b.store(counter, varying = b.iadd(b.load(counter), 1));
    b.break_if(b.ige(varying, limit));
  });
  const nir_intrinsic_instr *of_varying = output(varying), *of_invariant = output(invariant);
  // Both runs work on the same shader, so the order matters: the first leaves the invariant value
  // used directly, which gives the second something to do. The other way round, the phi would
  // already be there.
  for (bool skip : {true, false}) {
    EXPECT_TRUE(
        nir_pass_keeps_results(b.shader, [&](nir_shader* s) { return nir_convert_to_loop_closed_ssa(s, skip, skip); }));
    EXPECT_EQ(of_varying->src[0].ssa->block(), loop->block_after());
    EXPECT_EQ(of_invariant->src[0].ssa == invariant, skip);
  }
}

// Invariant values may stay out of the phis, Booleans only when asked; a deref is built again after the loop instead,
// and a loop that never goes round needs no phi in that mode.
TEST(loop_closed_ssa, invariant_values_booleans_and_derefs) {
  const struct {
    // single_pass selects a loop that breaks without a condition.
    bool skip_invariants, skip_bools, single_pass;
    bool value_phi, bool_phi;
  } cases[] = {
      {false, false, false, true, true}, {true, false, false, false, true}, {true, true, false, false, false},
      {false, false, true, true, true},  {true, false, true, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << row.skip_invariants << row.skip_bools << row.single_pass);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* table = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 4), "table");
    b.store(b.deref_array(b.deref_var(table), 1), b.imm_int(5));
    nir_def *limit = t.int_input(), *value, *boolean;
    nir_deref_instr* element;
    nir_loop* loop = b.loop([&] {
      value = b.imul(limit, 3);
      boolean = b.ilt(limit, 3);
      element = b.deref_array(b.deref_var(table), b.iand_imm(limit, 1));
      // Both forms leave in the first round, but the second has a condition that cannot be decided
      // beforehand, so the loop still has a way back to its top.
      if (row.single_pass)
        b.jump(nir_jump_break);
      else
        b.break_if(b.ine(limit, b.imm_int(INT32_MIN)));  // the first time round
    });
    // The Boolean is converted after the loop, so the use that must go through a phi is the
    // conversion's source and not the output's.
    const nir_intrinsic_instr *of_value = t.output(value), *of_bool = t.output(b.b2i32(boolean));
    const nir_intrinsic_instr* of_load = t.output(b.load(element));
    const nir_alu_instr& conversion = of_bool->src[0].ssa->parent_instr->to<nir_alu_instr>();

    EXPECT_TRUE(nir_pass_keeps_results(b.shader, [&](nir_shader* s) {
      return nir_convert_to_loop_closed_ssa(s, row.skip_invariants, row.skip_bools);
    }));
    EXPECT_EQ(of_value->src[0].ssa->parent_instr->is<nir_phi_instr>(), row.value_phi);
    EXPECT_EQ(conversion.src[0].ssa->parent_instr->is<nir_phi_instr>(), row.bool_phi);
    const nir_deref_instr& loaded = *of_load->src[0].ssa->parent_instr->to<nir_intrinsic_instr>().deref();
    // The array index is invariant too: when such values may stay out, the load keeps the address
    // built inside the loop; otherwise it gets a copy behind the loop.
    EXPECT_EQ(loaded.block, row.skip_invariants ? element->block : loop->block_after());
  }
}

// Every way out of a loop feeds the phi, and every use after the loop reads it, an if's condition among them. The
// inner loop of a nest is closed first, and its phi leaves the outer loop through a phi of its own, also where
// invariant values may stay out.
TEST(loop_closed_ssa, every_exit_feeds_the_phi_and_nests_close_inside_out) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* counter = nir_local_variable_create(b.impl, glsl_int_type, "i");
    nir_def *limit = t.int_input(), *count, *outer_condition;
    nir_loop* inner;
    b.store(counter, b.imm_int(0));
    nir_loop* outer = b.loop([&] {
      inner = b.loop([&] {
        b.store(counter, count = b.iadd(b.load(counter), 1));
        // Two ways out, so the phi behind the inner loop needs two sources. With a limit of 9 the
        // loop leaves through the second, at 5; with a limit of 2 it leaves through the first, at
        // 2, and again at 3 when the outer loop comes round.
        b.break_if(b.ige(count, limit));
        b.break_if(b.ieq(count, b.imm_int(5)));
      });
      b.break_if(outer_condition = b.ige(count, b.imm_int(3)));
    });
    const nir_intrinsic_instr* of_count = t.output(count);
    // The condition is a use by the if itself and not by an instruction, and it has to be
    // redirected as well.
    const nir_if* after = b.if_then(outer_condition, [&] { t.output(b.imm_int(1)); });

    EXPECT_TRUE(
        nir_pass_keeps_results(b.shader, [&](nir_shader* s) { return nir_convert_to_loop_closed_ssa(s, skip, skip); }));
    const auto* inner_phi =
        outer_condition->parent_instr->to<nir_alu_instr>().src[0].ssa->parent_instr->as<nir_phi_instr>();
    ASSERT_TRUE(inner_phi);
    EXPECT_EQ(inner_phi->block, inner->block_after());
    ASSERT_EQ(std::ranges::distance(inner_phi->srcs), 2);
    // Both exits carry the same definition, yet each has its own entry in the phi.
    for (const nir_phi_src& src : inner_phi->srcs) EXPECT_EQ(src.src.ssa, count);

    const auto* outer_phi = of_count->src[0].ssa->parent_instr->as<nir_phi_instr>();
    ASSERT_TRUE(outer_phi);
    EXPECT_EQ(outer_phi->block, outer->block_after());
    // The source is the inner loop's phi rather than count: a direct use of count here would reach
    // into the inner loop from outside it.
    for (const nir_phi_src& src : outer_phi->srcs) EXPECT_EQ(src.src.ssa, &inner_phi->def);
    const auto* condition_phi = after->condition.ssa->parent_instr->as<nir_phi_instr>();
    ASSERT_TRUE(condition_phi);
    EXPECT_EQ(condition_phi->block, outer->block_after());
    for (const nir_phi_src& src : condition_phi->srcs) EXPECT_EQ(src.src.ssa, outer_condition);
  }
}

TEST_F(variables, nested_calls_are_inlined) {
  nir_variable* total = nir_variable_create(b.shader, nir_var_shader_temp, glsl_int_type, "total");
  // Allocated as a child of the variable, which owns it from then on.
  total->constant_initializer = tree_new<nir_constant>(total);
  total->constant_initializer->values[0].as_int32 = 5;
  // Each function triples what its parameter points to unless that is small, through the function before it.
  nir_function* callee = nullptr;
  // Passes the value by address: it is stored to a new local, whose address is the argument, and
  // read back after the call. callee is captured by reference, so the function called is the one
  // assigned last.
  auto call_on = [&](nir_builder& in, nir_def* value) {
    nir_deref_instr* argument = in.deref_var(nir_local_variable_create(in.impl, glsl_int_type, "argument"));
    in.store(argument, value);
    in.call(callee, {&argument->def});
    return in.load(argument);
  };
  for (const char* name : {"inner", "outer"}) {
    nir_function* function = nir_function_create(b.shader, name);
    function->params = tree_copy_array(function, std::array{nir_parameter{1, 32}});
    nir_builder f(nir_function_impl_create(function));
    // The parameter arrives as a bare 32-bit address; the cast gives it a mode and a type so that
    // it can be loaded and stored.
    nir_deref_instr* param = f.deref_cast(f.load_param(), nir_var_function_temp, glsl_int_type);
    // An early return inside a callee, which must end the callee's part alone once its body sits
    // in the caller.
    f.if_then(f.ilt(f.load(param), 2), [&] { f.jump(nir_jump_return); });
    nir_def* tripled = f.imul(f.load(param), 3);
    f.store(param, callee ? call_on(f, tripled) : tripled);
    f.store(total, f.iadd(f.load(total), tripled));
    callee = function;
  }
  // For an input of 2 the first call turns 2 into 6 and then 18, and the second turns 18 into 54
  // and then 162. The total is 5 + 18 + 6 + 162 + 54 = 245. An input of 1 passes through unchanged
  // and leaves the total at 5.
  output(call_on(b, call_on(b, int_input())));
  output(b.load(total));

  // The order is needed. Initializers become stores first, and returns go before inlining, as a
  // return copied into the caller would end the caller. With the other functions removed, the
  // global has one user and can become a local; folding the casts back to the argument locals lets
  // the last pass turn them into values.
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, [](nir_shader* s) {
    nir_pass(s, nir_lower_variable_initializers, nir_var_all);
    for (nir_function_impl& impl : s->impls()) nir_lower_returns_impl(&impl);
    nir_pass(s, nir_inline_function_calls);
    nir_shader_remove_non_entrypoint_functions(s);
    nir_pass(s, nir_opt_deref_chains);
    nir_pass(s, nir_lower_global_vars_to_local);
    return nir_lower_vars_to_ssa(s);
  }));
  EXPECT_FALSE(any_instr<nir_call_instr>(b.shader, [](auto&) { return true; }));
  EXPECT_FALSE(accesses_locals(b.shader));
}

// A chain of calls as long as an author likes is inlined into the entry point in work that follows its length: the
// functions between are left as they were, not each made free of calls. Recursion is left alone.
TEST_F(variables, a_long_chain_of_calls_is_inlined_once_into_the_entry_point) {
  constexpr int length = 3000;
  nir_function* callee = nullptr;
  for (int i = 0; i < length; ++i) {
    nir_function* function = nir_function_create(b.shader, "link");
    function->params = tree_copy_array(function, std::array{nir_parameter{1, 32}});
    nir_builder f(nir_function_impl_create(function));
    nir_deref_instr* param = f.deref_cast(f.load_param(), nir_var_function_temp, glsl_int_type);
    // The first link calls nothing; each later one calls the link before it and then adds one.
    if (callee) f.call(callee, {&param->def});
    f.store(param, f.iadd_imm(f.load(param), 1));
    callee = function;
  }
  nir_deref_instr* argument = b.deref_var(nir_local_variable_create(b.impl, glsl_int_type, "argument"));
  b.store(argument, int_input());
  b.call(callee, {&argument->def});
  output(b.load(argument));

  ASSERT_TRUE(nir_pass(b.shader, nir_inline_function_calls));
  EXPECT_FALSE(any_instr<nir_call_instr>(b.shader, [](auto&) { return true; }));
  unsigned calls_left = 0;
  for (nir_function_impl& impl : b.shader->impls())
    for (nir_call_instr& call [[maybe_unused]] : impl.each<nir_call_instr>()) ++calls_left;
  // The entry point holds no calls, so those counted are the ones between the links: 3000
  // functions with 2999 calls.
  EXPECT_EQ(calls_left, unsigned(length - 1));
  nir_shader_remove_non_entrypoint_functions(b.shader);
  nir_pass(b.shader, nir_opt_deref_chains);
  nir_pass(b.shader, nir_lower_vars_to_ssa);
  nir_run_inputs inputs;
  inputs.inputs[{0}] = {7};
  // Each link adds one, so 7 becomes 3007.
  EXPECT_EQ(nir_interpret(b.shader, inputs).output_uint(0), 7u + length);

  // Added after the chain has been checked and its functions removed, so the call to itself and
  // the one from the entry point are the only calls the last run can find.
  nir_function* recursive = nir_function_create(b.shader, "recursive");
  nir_builder r(nir_function_impl_create(recursive));
  r.call(recursive, {});
  b.call(recursive, {});
  EXPECT_FALSE(nir_pass(b.shader, nir_inline_function_calls));
}

// Components picked by a run-time index become selections; one array element written through a run-time index
// keeps the whole array in memory, so that a read of a constant element still sees that write.
TEST_F(variables, indexed_components_and_elements_keep_their_values) {
  nir_variable* vector = nir_local_variable_create(b.impl, glsl_ivec4_type, "v");
  nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 4), "a");
  // The masks keep both indices from 0 to 3, inside the vector and the array.
  nir_def *i = b.iand(int_input(), 3), *j = b.iand(int_input(), 3);
  b.store(vector, b.imm_ivec({10, 20, 30, 40}));
  // Replaces one component: for i = 2 the fixed read of component 2 gives 9 instead of 30, and the
  // read at j gives 9 when j equals i.
  b.store(b.deref_array(b.deref_var(vector), i), b.imm_int(9));
  output(b.load(b.deref_array(b.deref_var(vector), j)));
  output(b.load(b.deref_array(b.deref_var(vector), 2)));
  for (int k = 0; k < 4; k++) b.store(b.deref_array(b.deref_var(array), k), b.imm_int(k + 1));
  b.store(b.deref_array(b.deref_var(array), i), b.imm_int(7));
  // Gives 7 when i is 0 and 1 otherwise, so the read must not be replaced by the constant stored
  // first.
  output(b.load(b.deref_array(b.deref_var(array), 0)));
  bool progress = false;
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_lower_vars_to_ssa, &progress));
  EXPECT_TRUE(progress);
  EXPECT_FALSE(any_instr<nir_intrinsic_instr>(b.shader, [&](auto& access) {
    return !access.src.empty() && access.deref() && access.deref()->root_variable() == vector;
  }));
  // The load of element 0 has to remain, as the earlier store through i may have changed it.
  EXPECT_TRUE(any_instr<nir_intrinsic_instr>(b.shader, [&](auto& access) {
    return access.intrinsic == nir_intrinsic_load_deref && access.deref()->root_variable() == array;
  }));
}

// A local whose address escapes anywhere along its chains stays in memory; one used only by loads, stores and
// further steps becomes values.
TEST(variables_to_ssa, a_local_whose_address_escapes_stays) {
  const struct {
    const char* name;
    // Adds one more use to a shader that is otherwise the same; root is the whole struct and
    // element is its a[1].
    std::function<void(nir_builder&, nir_deref_instr* root, nir_deref_instr* element)> use;
    bool lowered;
  } cases[] = {
      {"nothing else", [](nir_builder&, nir_deref_instr*, nir_deref_instr*) {}, true},
      {"a cast of the variable",
       [](nir_builder& b, nir_deref_instr* root, nir_deref_instr*) {
         b.load(b.deref_cast(&root->def, nir_var_function_temp, glsl_uint_type));
       },
       false},
      {"a pointer step on an element",
       [](nir_builder& b, nir_deref_instr*, nir_deref_instr* element) {
         b.load(b.deref_ptr_as_array(element, b.imm_int(1)));
       },
       false},
      {"arithmetic on a member's address",
       [](nir_builder& b, nir_deref_instr* root, nir_deref_instr*) { b.iadd_imm(&b.deref_struct(root, 1)->def, 4); },
       false},
      {"an atomic on an element",
       [](nir_builder& b, nir_deref_instr*, nir_deref_instr* element) {
         b.deref_atomic(&element->def, b.imm_int(1), {.atomic_op = nir_atomic_op_iadd});
       },
       false},
      {"the address stored as a value",
       [](nir_builder& b, nir_deref_instr*, nir_deref_instr* element) {
         b.store(nir_local_variable_create(b.impl, glsl_uint_type, "p"), &element->def);
       },
       false},
  };
  for (const auto& [name, use, lowered] : cases) {
    SCOPED_TRACE(name);
    nir_test_shader t;
    nir_builder& b = t.b;
    const glsl_field_record fields[] = {{glsl_array_type_get(glsl_uint_type, 2), "a"}, {glsl_uint_type, "b"}};
    nir_variable* local = nir_local_variable_create(b.impl, glsl_struct_type_get(fields, "S"), "s");
    nir_deref_instr* element = b.deref_array(b.deref_struct(b.deref_var(local), 0), 1);
    b.store(element, b.imm_int(7));
    b.store(b.deref_struct(b.deref_var(local), 1), b.imm_int(8));
    use(b, b.deref_var(local), element);
    // Reads through new address chains, so these loads are ordinary ones whatever the extra use
    // did.
    t.output(b.load(b.deref_array(b.deref_struct(b.deref_var(local), 0), 1)));
    t.output(b.load(b.deref_struct(b.deref_var(local), 1)));
    // The result is not checked, because other locals can make progress as well, such as the one
    // that holds the stored address.
    nir_lower_vars_to_ssa(b.shader);
    EXPECT_EQ(any_instr<nir_intrinsic_instr>(b.shader,
                                             [&](auto& access) {
                                               return access.intrinsic == nir_intrinsic_load_deref &&
                                                      access.deref()->root_variable() == local;
                                             }),
              !lowered);
  }
}

// Elements and components past the end read an undefined value and are never written, and that alone is progress.
TEST_F(variables, accesses_past_the_end_become_undefined) {
  nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_ivec2_type, 4), "a");
  nir_variable* vector = nir_local_variable_create(b.impl, glsl_ivec2_type, "v");
  nir_variable* indexed = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 2), "i");
  // Index 5 is outside the four elements, and index 3 below is outside the two components. Both
  // stores must vanish.
  b.store(b.deref_array(b.deref_var(array), 5), b.imm_ivec({1, 2}));
  b.store(b.deref_array(b.deref_var(vector), 3), b.imm_int(4));
  b.store(vector, b.imm_ivec({5, 6}));
  // The mask keeps this index inside the array. Being known at run time alone, it keeps this store
  // in memory.
  b.store(b.deref_array(b.deref_var(indexed), b.iand(int_input(), 1)), b.imm_int(8));
  const nir_intrinsic_instr* element = output(b.load(b.deref_array(b.deref_var(array), 5)));
  const nir_intrinsic_instr* component = output(b.load(b.deref_array(b.deref_var(vector), 3)));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_vars_to_ssa));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  // The undefined value must have the shape of the access it replaces: two components for the
  // array element, one for the vector component.
  for (const nir_intrinsic_instr* use : {element, component}) {
    EXPECT_TRUE(use->src[0].ssa->is_undef());
    EXPECT_EQ(use->src[0].ssa->bit_size, 32u);
  }
  EXPECT_EQ(element->src[0].ssa->num_components, 2u);
  EXPECT_EQ(component->src[0].ssa->num_components, 1u);
  EXPECT_EQ(count(nir_intrinsic_store_deref), 1u) << "only the run-time indexed store stays";
}

// A cooperative matrix is filled from its one value, not element by element.
TEST_F(variables, cooperative_matrix_initializers_fill_the_matrix) {
  const glsl_type* type = glsl_cmat_type_get(
      {.element_type = GLSL_TYPE_FLOAT, .scope = SCOPE_SUBGROUP, .rows = 16, .columns = 16, .use = GLSL_CMAT_USE_A});
  nir_variable* matrix = nir_local_variable_create(b.impl, type, "m");
  matrix->constant_initializer = tree_new<nir_constant>(matrix);
  // The matrix has a single constant for all its elements, held in the first value.
  matrix->constant_initializer->values[0].as_float32 = 2.5f;
  ASSERT_TRUE(nir_lower_variable_initializers(b.shader, nir_var_function_temp));
  // The initializer has to be cleared once it is an instruction; left in place, it would be
  // applied a second time.
  EXPECT_EQ(matrix->constant_initializer, nullptr);
  ASSERT_EQ(count(nir_intrinsic_cmat_construct), 1u);
  for (const nir_intrinsic_instr& construct : b.impl->each<nir_intrinsic_instr>()) {
    if (construct.intrinsic != nir_intrinsic_cmat_construct) continue;
    EXPECT_EQ(construct.src[0].ssa->parent_instr->to<nir_deref_instr>().var, matrix);
    EXPECT_EQ(construct.src[1].ssa->bit_size, 32u);
    // 2.5 has an exact binary form, so comparing with a double is exact.
    EXPECT_EQ(construct.src[1].ssa->const_float(), 2.5);
  }
}

TEST_F(variables, access_through_a_vector_cast_uses_the_vector) {
  nir_deref_instr* wide = b.deref_var(nir_local_variable_create(b.impl, glsl_uint64_type, "wide"));
  // Views the 64-bit local as two 32-bit halves. The first component is the low half, so storing 1
  // and 2 gives 0x200000001.
  nir_deref_instr* halves = b.deref_cast(&wide->def, nir_var_function_temp, glsl_uvec2_type);
  b.store(halves, b.imm_ivec({1, 2}));
  output(b.load(wide));
  output(b.load(halves));
  ASSERT_TRUE(nir_pass(b.shader, nir_opt_deref_chains));
  const nir_run_result result = nir_interpret(b.shader);
  EXPECT_EQ(result.outputs.at({0}), 0x200000001u);
  EXPECT_EQ(result.output_uint(1, 1), 2u);
}

TEST_F(variables, lookup_tables_move_to_uniforms_within_the_budget) {
  // Takes four components of the budget before the table is considered.
  nir_variable_create(b.shader, nir_var_uniform, glsl_vec4_type, "taken");
  nir_deref_instr* table = b.deref_var(nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 4), "t"));
  for (int i = 0; i < 4; i++) b.store(b.deref_array(table, i), b.imm_int(i * i + 1));
  output(b.load(b.deref_array(table, b.iand(int_input(), 3))));
  // The table needs four more components, eight in all, so 7 is still one short. A refusal leaves
  // the table in place for the run with 8.
  for (unsigned budget : {2u, 7u}) EXPECT_FALSE(nir_lower_const_arrays_to_uniforms(b.shader, budget));
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, [](nir_shader* s) { return nir_lower_const_arrays_to_uniforms(s, 8); }));
  EXPECT_STREQ(shader->variables.last()->name, "constarray_0_4");
}

// The ladder's accesses keep the flags of the access they replace; an array without a length has no ladder.
TEST_F(variables, index_ladders_keep_access_flags) {
  nir_variable* array = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_array_type_get(glsl_int_type, 4), "a");
  nir_variable* open =
      nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_array_type_get(glsl_int_type, 0), "unsized");
  nir_def* index = b.iand(int_input(), 3);
  // The index lies between 0 and 3 and the array has four elements, so the ladder needs four
  // stores, each of them volatile.
  b.store(b.deref_array(b.deref_var(array), index), b.imm_int(5), 1, ACCESS_VOLATILE);
  output(b.load(b.deref_array(b.deref_var(array), index), ACCESS_COHERENT));
  output(b.load(b.deref_array(b.deref_var(open), index), ACCESS_COHERENT));
  ASSERT_TRUE(nir_pass_keeps_results(
      b.shader, [](nir_shader* s) { return nir_lower_indirect_derefs(s, nir_var_mem_ssbo, UINT32_MAX); }));
  unsigned stores = 0, loads = 0;
  for (nir_intrinsic_instr& access : b.impl->each<nir_intrinsic_instr>()) {
    // Counts just the accesses that carry the expected flag, so a ladder that dropped it would
    // come out short.
    if (access.intrinsic == nir_intrinsic_store_deref) stores += access.access() == ACCESS_VOLATILE;
    if (access.intrinsic == nir_intrinsic_load_deref) loads += access.access() == ACCESS_COHERENT;
  }
  EXPECT_EQ(stores, 4u);
  EXPECT_EQ(loads, 5u) << "four from the ladder and the unsized array's own";
}

// What the ladders cover: the run-time indices of an access multiply their arrays' lengths against the bound, compact
// arrays go whatever the modes, and a chosen set leaves other variables alone.
TEST(indirect_derefs, ladders_cover_what_the_bound_modes_and_set_allow) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_variable* row = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_float_type, 5), "row");
  nir_variable* grid =
      nir_local_variable_create(b.impl, glsl_array_type_get(glsl_array_type_get(glsl_float_type, 3), 2), "grid");
  nir_variable* clip = nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_CLIP_DIST0,
                                                       glsl_array_type_get(glsl_float_type, 4));
  // Marks the output as a compact array, which is lowered even though the calls below ask for
  // function-local variables alone.
  clip->data.compact = true;
  nir_def *i = b.iand(t.int_input(), 3), *j = b.iand(t.int_input(), 1);
  for (int k = 0; k < 5; k++) b.store(b.deref_array(b.deref_var(row), k), b.imm_float(k + 1));
  for (int k = 0; k < 6; k++) b.store(b.deref_array(b.deref_array(b.deref_var(grid), k / 3), k % 3), b.imm_float(k));
  t.output(b.load(b.deref_array(b.deref_var(row), i)), nir_type_float);
  // Two run-time indices in one access: the lengths 2 and 3 multiply to 6, although the second
  // index itself is just 0 or 1.
  t.output(b.load(b.deref_array(b.deref_array(b.deref_var(grid), j), b.iand(i, 1))), nir_type_float);
  b.store(b.deref_array(b.deref_var(clip), i), b.imm_float(2));

  auto lowers = [](uint32_t bound) {
    return [=](nir_shader* s) { return nir_lower_indirect_derefs(s, nir_var_function_temp, bound); };
  };
  // Counts reads and stores whose address still contains a run-time index, whatever the variable.
  auto indirect_accesses = [&] {
    unsigned count = 0;
    for (const nir_intrinsic_instr& access : b.impl->each<nir_intrinsic_instr>())
      count += (nir_is_deref_read(access) || access.intrinsic == nir_intrinsic_store_deref) &&
               nir_deref_instr_has_indirect(access.deref());
    return count;
  };
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, lowers(5)));
  EXPECT_EQ(indirect_accesses(), 1u) << "the 2 x 3 grid's access needs a bound of 6";
  // Choosing among five values takes four merges. The ladder for the clip distances adds none,
  // because stores have no results to merge.
  EXPECT_EQ(t.count<nir_phi_instr>(), 4u) << "a ladder of five loads";
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, lowers(6)));
  EXPECT_EQ(indirect_accesses(), 0u);

  // A second shader for the variant that takes a choice of variables in place of modes and a
  // bound.
  nir_test_shader u;
  nir_variable *chosen = nir_variable_create(u.b.shader, nir_var_uniform, glsl_array_type_get(glsl_vec4_type, 3), "c"),
               *other = nir_variable_create(u.b.shader, nir_var_uniform, glsl_array_type_get(glsl_vec4_type, 3), "o");
  nir_def* k = u.b.iand(u.int_input(), 3);
  for (nir_variable* var : {chosen, other}) u.output(u.b.load(u.b.deref_array(u.b.deref_var(var), k)));
  ASSERT_TRUE(nir_lower_indirect_var_derefs(u.b.shader, [&](const nir_variable& var) { return &var == chosen; }));
  EXPECT_EQ(u.count(nir_intrinsic_load_deref), 4u) << "three for the chosen array and the other's own";
}

// An array that a copy reads or writes is not made of its stores alone.
TEST_F(variables, copied_arrays_stay_local) {
  const glsl_type* type = glsl_array_type_get(glsl_int_type, 4);
  nir_variable* table = nir_local_variable_create(b.impl, type, "t");
  nir_variable* copy = nir_local_variable_create(b.impl, type, "c");
  for (int i = 0; i < 4; i++) b.store(b.deref_array(b.deref_var(table), i), b.imm_int(i + 1));
  // Without this copy the table would qualify: constant stores to each element and a read at a
  // run-time index. The budget of 64 is ample, so size is not what stops it.
  b.copy(copy, table);
  nir_def* index = b.iand(int_input(), 3);
  output(b.load(b.deref_array(b.deref_var(table), index)));
  output(b.load(b.deref_array(b.deref_var(copy), index)));
  EXPECT_FALSE(nir_lower_const_arrays_to_uniforms(b.shader, 64));
}

TEST_F(variables, medium_precision_locals_are_narrowed) {
  nir_variable* local = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_ivec2_type, 2), "m");
  local->data.precision = GLSL_PRECISION_MEDIUM;
  b.store(b.deref_array(b.deref_var(local), 1), b.ineg(int_input(2)));
  output(b.load(b.deref_array(b.deref_var(local), 1)));
  EXPECT_TRUE(
      nir_pass_keeps_results(b.shader, [](nir_shader* s) { return nir_lower_mediump_vars(s, nir_var_function_temp); }));
  // The variable itself is retyped, so the change shows in the element type of its array.
  EXPECT_TRUE(local->type->array_element->is_16bit());
}

// Medium-precision shader variables of the chosen modes turn 16-bit and their loads widen again; matrices, high
// precision and what an atomic touches stay. An atomic whose variable cannot be told stops the whole pass.
TEST(mediump_vars, shader_variables_narrow_unless_something_needs_their_bits) {
  for (bool through_cast : {false, true}) {
    SCOPED_TRACE(through_cast);
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    // All variables share one name, so the checks below go by pointer.
    auto declare = [&](nir_variable_mode mode, const glsl_type* type, glsl_precision precision) {
      nir_variable* var = nir_variable_create(b.shader, mode, type, "v");
      var->data.precision = precision;
      return var;
    };
    nir_variable* colour = declare(nir_var_uniform, glsl_vec4_type, GLSL_PRECISION_MEDIUM);
    nir_variable* matrix = declare(nir_var_uniform, glsl_mat4_type, GLSL_PRECISION_LOW);
    nir_variable* precise = declare(nir_var_uniform, glsl_float_type, GLSL_PRECISION_HIGH);
    nir_variable* counter = declare(nir_var_mem_shared, glsl_uint_type, GLSL_PRECISION_MEDIUM);
    t.output(b.load(b.deref_var(colour)), nir_type_float);
    t.output(b.load(b.deref_array(b.deref_var(matrix), 1)), nir_type_float);
    t.output(b.load(b.deref_var(precise)), nir_type_float);
    nir_deref_instr* target = b.deref_var(counter);
    // Behind the cast the pass cannot tell which variable the atomic touches, so it must change
    // nothing, not even the uniform that has no link to it.
    if (through_cast) target = b.deref_cast(&target->def, nir_var_mem_shared, glsl_uint_type);
    b.deref_atomic(&target->def, b.imm_int(1), {.atomic_op = nir_atomic_op_iadd});

    // Without the cast colour is the one variable to narrow: the matrix is low precision but stays
    // whole, and the counter stays because an atomic needs its full width.
    EXPECT_EQ(nir_lower_mediump_vars(b.shader, nir_var_uniform | nir_var_mem_shared), !through_cast);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(colour->type->is_16bit(), !through_cast);
    EXPECT_EQ(matrix->type, glsl_mat4_type);
    EXPECT_EQ(precise->type, glsl_float_type);
    EXPECT_EQ(counter->type, glsl_uint_type);
    // The one conversion widens the load of colour back to 32 bits for the output, which still
    // expects them.
    EXPECT_EQ(t.count(nir_op_f2f32), through_cast ? 0u : 1u);
  }
}

TEST_F(variables, blocks_split_into_their_members) {
  const glsl_field_record fields[] = {{glsl_vec4_type, "a"}, {glsl_float_type, "b"}};
  nir_variable* block = nir_variable_create(b.shader, nir_var_shader_out,
                                            glsl_array_type_get(glsl_struct_type_get(fields, "B"), 2), "blk");
  // Each member starts with a copy of the block's own data; the second then gets its own location.
  block->members = tree_copy_array(block, std::array{block->data, block->data});
  block->members[1].location = VARYING_SLOT_VAR2;
  const nir_intrinsic_instr* store = b.store(b.deref_struct(b.deref_array(b.deref_var(block), 1), 1), b.imm_float(7));
  ASSERT_TRUE(nir_pass(b.shader, nir_split_per_member_variables));
  // The store keeps its instruction and gets a new address, rooted in the variable made for the
  // member.
  EXPECT_STREQ(store->deref()->root_variable()->name, "blk[*].b");
  // The member becomes an array of two floats starting at VAR2, one slot for each element, so
  // element 1 is at VAR3.
  EXPECT_EQ(nir_interpret(b.shader).output_float(VARYING_SLOT_VAR3), 7);
}

// A member without a name is named by its index; a block with members in the uniforms is left whole; each member takes
// the member type of the interface.
TEST_F(variables, members_are_named_by_index_and_uniform_blocks_stay) {
  // The second field has an empty name, so its variable has to be called by its index.
  const glsl_field_record fields[] = {{glsl_vec4_type, "a"}, {glsl_float_type, ""}};
  const glsl_type* type = glsl_struct_type_get(fields, "B");
  nir_variable* block = nir_variable_create(b.shader, nir_var_shader_in, type, "v");
  block->interface_type = glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD140, false, "B");
  block->members = tree_copy_array(block, std::array{block->data, block->data});
  nir_variable* uniform = nir_variable_create(b.shader, nir_var_uniform, type, "u");
  uniform->members = tree_copy_array(uniform, std::array{uniform->data, uniform->data});
  // A variable without any name: its two members must come out nameless as well, rather than be
  // built from a null string.
  nir_variable* unnamed = nir_variable_create(b.shader, nir_var_shader_out, type, nullptr);
  unnamed->members = tree_copy_array(unnamed, std::array{unnamed->data, unnamed->data});
  nir_intrinsic_instr* load = &b.load(b.deref_struct(b.deref_var(block), 1))->parent_instr->to<nir_intrinsic_instr>();
  output(&load->def);
  ASSERT_TRUE(nir_pass(b.shader, nir_split_per_member_variables));
  const nir_variable* member = load->deref()->root_variable();
  EXPECT_STREQ(member->name, "v.@1");
  EXPECT_EQ(member->type, glsl_float_type);
  // The interface type of the block is replaced by that of the member, here the float at index 1.
  EXPECT_EQ(member->interface_type, glsl_float_type);
  std::vector<const char*> names;
  for (const nir_variable& var : b.shader->variables) names.push_back(var.name);
  // These are the two members of the nameless output, which itself has gone.
  EXPECT_EQ(std::count(names.begin(), names.end(), nullptr), 2);
  // Compares pointers, not text: the uniform is still in the list, once and under its own name.
  EXPECT_EQ(std::count(names.begin(), names.end(), uniform->name), 1);
  // The block has been taken off the shader's list, though the object can still be looked at.
  EXPECT_FALSE(list_is_linked(*block));
}

// A chain of ifs, each storing to x in its then branch or only one of them, alone or in a loop that runs twice, the
// store alone or ahead of an if nested in the branch: x takes a phi where each storing if ends and, in the loop, at its
// top.
TEST(variables_to_ssa, phis_go_where_the_stores_meet) {
  struct row {
    int ifs;
    int storing_if;  // -1 for all
    bool in_loop;
    bool nested;
    unsigned phis;  // the counter's included
  };
  // Outside a loop each storing if gives one phi. With one storing if in a loop there are three:
  // at the end of that if, for x at the loop's top and for the counter there. With sixty storing
  // ifs there are 60 + 1 + 1 = 62.
  for (const row& row : {row{200, -1, false, false, 200}, row{60, 30, true, false, 3}, row{60, -1, true, false, 62},
                         row{20, -1, false, true, 20}, row{20, 10, true, true, 3}}) {
    SCOPED_TRACE(row.ifs + row.storing_if + row.in_loop + row.nested);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* x = nir_local_variable_create(b.impl, glsl_int_type, "x");
    nir_variable* counter = nir_local_variable_create(b.impl, glsl_int_type, "i");
    nir_def* input = t.int_input();
    b.store(x, b.imm_int(0));
    b.store(counter, b.imm_int(0));
    nir_loop* loop = row.in_loop ? nir_push_loop(b) : nullptr;
    // Tested at the top, so the chain of ifs runs for counter values 0 and 1.
    if (loop) b.break_if(b.ige(b.load(counter), b.imm_int(2)));
    for (int i = 0; i < row.ifs; ++i)
      b.if_then(b.ilt(b.imm_int(i), input), [&] {
        if (row.storing_if < 0 || row.storing_if == i) b.store(x, b.iadd_imm(b.load(x), i + 1));
        // Stores nothing to x, so it must not cost a phi, although it adds a merge point after the
        // store.
        if (row.nested) b.if_then(b.ilt(input, b.imm_int(i)), [&] { t.output(input); });
      });
    if (loop) {
      b.store(counter, b.iadd_imm(b.load(counter), 1));
      nir_pop_loop(b, loop);
    }
    t.output(b.load(x));

    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_lower_vars_to_ssa));
    EXPECT_EQ(t.count<nir_phi_instr>(), row.phis);
  }
}

TEST_F(variables, a_value_hangs_from_where_its_uses_meet) {
  // shared has two users, the negation and the absolute value, and both of them feed the sum.
  nir_def *shared = input(), *left = b.fneg(shared), *sum = b.fadd(left, b.fabs(shared));
  const nir_instr* store = output(sum);
  const nir_use_dominance tree(b.impl);
  // The two ways from shared first come together in the sum, so that is where it hangs.
  EXPECT_EQ(tree.immediate(shared->parent_instr), sum->parent_instr);
  // Nothing uses the store, so there is no instruction above it in the tree.
  EXPECT_EQ(tree.immediate(store), nullptr);
  EXPECT_TRUE(tree.dominates(store, shared->parent_instr));
  // The way through the absolute value goes round the negation, so the negation does not dominate
  // shared.
  EXPECT_FALSE(tree.dominates(left->parent_instr, shared->parent_instr));
}

}  // namespace
}  // namespace brelind
