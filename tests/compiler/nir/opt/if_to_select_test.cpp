// Small ifs become selects when their branches may run unconditionally and cost little enough.
#include "compiler/nir/opt/control_flow/if_to_select.h"
#include "compiler/nir/opt/control_flow/restructure.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Each row builds one if whose else side is plain x, runs the pass, and looks for a select in its
// place. Results are also compared across the pass, so a flattened branch has to compute what the
// if computed.
TEST(nir_opt_if_to_select, what_a_branch_may_hold) {
  enum content { sum, copies, division, nine_sums, ubo_load, speculatable_ubo_load, swizzle, inactive_swizzle };
  // All rows but the negation come in pairs that differ in one setting or one flag, so a change of
  // outcome points at that. A sum stays in its branch at limit 0 and moves at limit 8, while the
  // negation moves even at 0 because it counts as free.
  const struct {
    content then_branch;
    unsigned limit;
    bool expensive_alu_ok, flatten_control, flattened;
  } cases[] = {
      {sum, 0, false, false, false},
      {sum, 8, false, false, true},
      {copies, 0, false, false, true},
      {division, 8, false, false, false},
      {division, 8, true, false, true},
      {nine_sums, 8, false, false, false},
      {nine_sums, 8, false, true, true},
      {ubo_load, 8, false, false, false},
      {speculatable_ubo_load, 8, false, false, true},
      {swizzle, 8, false, false, false},
      {inactive_swizzle, 8, false, false, true},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *y = t.input();
    // Builds at the builder's current position, so it has to be called from inside the then
    // callback. Called earlier, its instructions would land ahead of the if and the branch would
    // hold nothing to judge.
    auto then_value = [&]() -> nir_def* {
      switch (c.then_branch) {
        case sum: return b.fadd(x, y);
        case copies: return b.fneg(y);
        case division: return b.fdiv(x, y);
        case nine_sums: {
          nir_def* value = x;
          // n runs from 0 to 8, which gives nine additions, one more than the limit of 8 in both
          // rows. Each uses the sum before it, so none repeats another.
          for (unsigned n = 0; n < 9; n++) value = b.fadd(value, y);
          return value;
        }
        case ubo_load:
        case speculatable_ubo_load:
          // Both loads read the same constant address; the speculation flag alone decides whether
          // the load may run when the condition is false.
          return b.load_ubo(0, 4,
                            {.components = 1,
                             .access = c.then_branch == ubo_load ? ACCESS_NONE : ACCESS_CAN_SPECULATE,
                             .align_mul = 4});
        case swizzle:
        case inactive_swizzle:
          // A swizzle reads other lanes. Inside the branch just the lanes that took it are active,
          // so moving it out would change what it sees, unless it fetches from inactive lanes as
          // well.
          return b.masked_swizzle_amd(x, {.fetch_inactive = c.then_branch == inactive_swizzle, .swizzle_mask = 0x41f});
      }
      return nullptr;
    };
    nir_def* result = b.if_else(b.flt(x, y), [&] { return then_value(); }, [&] { return x; });
    // The hint sits on the if itself, not in the pass's arguments, and carries nine additions past
    // a limit of 8.
    if (c.flatten_control)
      for (nir_cf_node* node : nir_cf_list_nested_ifs_and_loops(b.impl->body))
        node->to<nir_if>().control = nir_selection_control_flatten;
    t.output(result);
    ASSERT_TRUE(nir_pass_keeps_results(
        b.shader, [&](nir_shader* s) { return nir_opt_if_to_select(s, c.limit, false, c.expensive_alu_ok); }));
    // The if yields one value, hence one select when it goes and none when it stays.
    EXPECT_EQ(t.count(nir_op_bcsel), c.flattened ? 1u : 0u) << i;
  }
}

// Loads move only from memory that cannot change under the branch, at an address known in advance unless indirect
// loads are allowed; a texture instruction moves only when there is no limit at all.
TEST(nir_opt_if_to_select, what_a_branch_may_read) {
  enum content { uniform_element, buffer_element, texture };
  // The buffer element stays put even with indirect loads allowed and the limit at its maximum, so
  // cost and address are ruled out as the reason.
  const struct {
    content then_branch;
    unsigned limit;
    bool indirect_load_ok, flattened;
  } cases[] = {
      {uniform_element, 8, false, false}, {uniform_element, 8, true, true}, {buffer_element, 8, true, false},
      {buffer_element, ~0u, true, false}, {texture, 8, true, false},        {texture, ~0u, false, true},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *index = t.int_input();
    const glsl_type* array = glsl_array_type_get(glsl_float_type, 4);
    nir_variable* uniform = nir_variable_create(b.shader, nir_var_uniform, array, "table");
    nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, array, "buffer");
    auto then_value = [&]() -> nir_def* {
      switch (c.then_branch) {
        // The index is a shader input, so the address is known only at run time and the outcome
        // turns on indirect_load_ok.
        case uniform_element: return b.load(b.deref_array(b.deref_var(uniform), index));
        // The constant index keeps the address out of the question, which leaves the kind of
        // memory as what is tested.
        case buffer_element: return b.load(b.deref_array(b.deref_var(buffer), b.imm_int(1)));
        case texture:
          // One channel is taken so that both sides of the if yield a scalar.
          return b.channel(
              b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32, .coord_components = 2},
                    {{nir_tex_src_coord, b.vec({x, x})}}),
              0);
      }
      return nullptr;
    };
    t.output(b.if_else(b.flt(x, b.imm_float(0.0)), [&] { return then_value(); }, [&] { return x; }));
    ASSERT_TRUE(nir_pass_keeps_results(
        b.shader, [&](nir_shader* s) { return nir_opt_if_to_select(s, c.limit, c.indirect_load_ok, false); }));
    EXPECT_EQ(t.count(nir_op_bcsel), c.flattened ? 1u : 0u) << nir_shader_to_string(b.shader);
  }
}

// The back ends' arguments, lane permutes and word-addressed constants may run unconditionally; their constant loads
// only where they may be speculated at an address known in advance.
TEST(nir_opt_if_to_select, back_end_intrinsics_in_a_branch) {
  using value = nir_def* (*)(nir_builder&, nir_def* x);
  const struct {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so the builder and x have
    // to come in as arguments.
    value then_value;
    bool flattened;
  } cases[] = {
      {"scalar argument", [](nir_builder& b, nir_def*) { return b.load_scalar_arg_amd({.components = 1}); }, true},
      {"vector argument", [](nir_builder& b, nir_def*) { return b.load_vector_arg_amd({.components = 1}); }, true},
      {"word-addressed constant",
       [](nir_builder& b, nir_def*) { return b.load_const_vyre(b.imm_int(0), {.components = 1, .bit_size = 32}); },
       true},
      {"lane permute", [](nir_builder& b, nir_def* x) { return b.lane_permute_16_amd(x, b.imm_int(0), b.imm_int(0)); },
       true},
      {"speculated constant",
       [](nir_builder& b, nir_def* x) {
         // Only the offset comes from x here and the load may still move: the address that has to
         // be known is the constant base.
         return b.load_constant_orx(b.imm_int(64, 64), b.f2u32(x),
                                    {.components = 1, .bit_size = 32, .access = ACCESS_CAN_SPECULATE});
       },
       true},
      {"constant that may not be speculated",
       [](nir_builder& b, nir_def*) {
         return b.load_constant_orx(b.imm_int(64, 64), b.imm_int(0), {.components = 1, .bit_size = 32});
       },
       false},
      {"speculated constant at an address computed in the branch",
       [](nir_builder& b, nir_def* x) {
         // The roles are swapped: the base is computed from x inside the branch and the offset is
         // constant, so the speculation flag no longer suffices.
         return b.load_constant_orx(b.u2u64(b.f2u32(x)), b.imm_int(0),
                                    {.components = 1, .bit_size = 32, .access = ACCESS_CAN_SPECULATE});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *y = t.input();
    // Adding y makes the intrinsic's value part of the branch's result, and the addition itself is
    // cheap enough for the limit of 8.
    t.output(b.if_else(b.flt(x, y), [&] { return b.fadd(c.then_value(b, x), y); }, [&] { return x; }));
    // Called directly, without comparing results before and after, so this test judges only the
    // shape of the shader.
    nir_opt_if_to_select(b.shader, 8, false, false);
    EXPECT_EQ(t.count(nir_op_bcsel), c.flattened ? 1u : 0u) << nir_shader_to_string(b.shader);
  }
}

// With no limit an exit may run unconditionally once it is conditional on the if's condition: a terminate becomes a
// conditional one (inverted from the else branch), and a conditional terminate takes both conditions.
TEST(nir_opt_if_to_select, exits_in_a_branch_take_the_condition) {
  enum exit { terminate_in_then, terminate_in_else, terminate_if_in_then, demote_in_else };
  for (const exit kind : {terminate_in_then, terminate_in_else, terminate_if_in_then, demote_in_else}) {
    SCOPED_TRACE(kind);
    nir_test_shader t;
    // The option is the sole difference between the two else cases: the same terminate call ends
    // as a demote_if with it and as a terminate_if without it.
    t.options.discard_as_demote = kind == demote_in_else;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *y = t.input();
    auto leave = [&] {
      if (kind == terminate_if_in_then)
        b.terminate_if(b.flt(y, b.imm_float(0.5)));
      else
        b.terminate();
    };
    const bool in_then = kind == terminate_in_then || kind == terminate_if_in_then;
    nir_def* result = b.if_else(
        b.flt(x, y),
        [&] {
          // The exit shares the branch with the addition, so the if can go only when both move out
          // of it.
          if (in_then) leave();
          return b.fadd(x, y);
        },
        [&] {
          if (!in_then) leave();
          return x;
        });
    t.output(result);
    ASSERT_TRUE(nir_pass_keeps_results(b.shader,
                                       [](nir_shader* s) { return nir_opt_if_to_select(s, UINT_MAX, false, false); }));
    EXPECT_TRUE(nir_cf_list_nested_ifs_and_loops(b.impl->body).empty()) << nir_shader_to_string(b.shader);
    EXPECT_EQ(t.count(nir_intrinsic_terminate) + t.count(nir_intrinsic_demote), 0u);
    EXPECT_EQ(t.count(kind == demote_in_else ? nir_intrinsic_demote_if : nir_intrinsic_terminate_if), 1u);
    // An exit from the else side has to fire where x < y is false, which costs one inversion; the
    // then cases use the comparison as it is.
    EXPECT_EQ(t.count(nir_op_inot), in_then ? 0u : 1u);
    EXPECT_EQ(t.count(nir_op_iand), kind == terminate_if_in_then ? 1u : 0u);
  }
}

// if (a) { if (b) v = x + y; } takes both conditions in one if ahead of the outer one, which is left empty, when the
// outer else side sees the same value as the inner one.
TEST(nir_opt_if_to_select, an_if_alone_in_a_branch_joins_its_parent) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(), *y = t.input();
  nir_def* result = b.if_else(
      b.flt(x, y),
      [&] {
        // Stands ahead of the inner if and feeds its addition, so it has to be computed before the
        // merged if for the join to be possible.
        nir_def* before = b.fmul(x, y);
        return b.if_else(b.flt(y, b.imm_float(0.5)), [&] { return b.fadd(before, y); }, [&] { return x; });
      },
      [&] { return x; });
  t.output(result);
  auto flatten = [](nir_shader* s) { return nir_opt_if_to_select(s, 8, false, false); };
  // The first run merges the two conditions with one iand and turns the emptied outer if into a
  // select; the merged if is still there afterwards.
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, flatten));
  EXPECT_EQ(t.count(nir_op_iand), 1u);
  EXPECT_EQ(t.count(nir_op_bcsel), 1u) << "the outer if, left empty";
  // The second run finds the merged if cheap enough for the limit of 8 and makes it the second
  // select, after which no control flow is left.
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, flatten));
  EXPECT_EQ(t.count(nir_op_bcsel), 2u);
  EXPECT_TRUE(nir_cf_list_nested_ifs_and_loops(b.impl->body).empty());
}

}  // namespace
}  // namespace brelind
