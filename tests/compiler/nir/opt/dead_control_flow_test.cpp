// Removing what cannot run or whose running nothing sees: ifs on known conditions, code after jumps, and ifs and
// loops whose work stays inside them, also in nests deeper than a walk up from a use covers.
#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/control_flow/dead_cf.h"
#include "compiler/nir/opt/control_flow/restructure.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Two loops, each computing v and squaring it under 40 nested ifs, with an empty if between them, all under 40 ifs
// more; only the first loop's v may be read after it. Whether a loop is dead is asked before its nest goes, and
// removing what lies between changes the blocks between the questions asked of the two loops.
TEST(dead_cf, a_loop_is_dead_when_its_values_stay_in_its_nest) {
  constexpr int depth = 40;
  for (const bool read_after : {false, true}) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* input = t.int_input();
    auto deep_loop = [&](int offset) {
      nir_def* v = nullptr;
      b.loop([&] {
        v = b.iadd(input, b.imm_int(offset));
        std::vector<nir_if*> nest;
        for (int level = 0; level < depth; ++level) nest.push_back(nir_push_if(b, b.ilt(input, b.imm_int(level))));
        b.imul(v, v);
        for (; !nest.empty(); nest.pop_back()) nir_pop_if(b, nest.back());
        b.jump(nir_jump_break);
      });
      return v;
    };
    // All of it lies as deep again, so that the read after the first loop is as far from the top as its square.
    std::vector<nir_if*> around;
    for (int level = 0; level < depth; ++level) around.push_back(nir_push_if(b, b.ine(input, b.imm_int(-1 - level))));
    nir_def* first = deep_loop(1);
    b.if_then(b.ieq(input, b.imm_int(3)), [] {});
    deep_loop(2);
    t.output(read_after ? first : input);
    for (; !around.empty(); around.pop_back()) nir_pop_if(b, around.back());

    bool progress = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_cf, &progress)) << read_after;
    EXPECT_TRUE(progress);
    // The nests go, as nothing reads the squares; of the loops, the first stays where its v is read.
    EXPECT_EQ(t.count(nir_op_imul), 0u) << read_after;
    EXPECT_EQ(t.count(nir_op_iadd), read_after ? 1u : 0u) << read_after << "\n" << nir_shader_to_string(b.shader);
  }
}

// An if on a constant or undefined condition gives way to the branch taken; a taken branch that returns takes what
// follows it in its list with it.
TEST(dead_cf, an_if_on_a_known_condition_becomes_its_branch) {
  enum condition { always, never, undefined, always_returning };
  for (const condition kind : {always, never, undefined, always_returning}) {
    SCOPED_TRACE(kind);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* x = t.int_input();
    nir_def* known = kind == undefined ? b.undef(1, 1) : b.imm_bool(kind != never);
    if (kind == always_returning) {
      b.if_else(
          known,
          [&] {
            t.output(b.iadd_imm(x, 1));
            b.jump(nir_jump_return);
          },
          [&] { t.output(b.imul_imm(x, 3)); });
      t.output(b.isub(x, x));  // goes with the branch not taken
    } else {
      t.output(b.if_else(known, [&] { return b.iadd_imm(x, 1); }, [&] { return b.imul_imm(x, 3); }));
    }

    bool progress = false;
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_cf, &progress));
    EXPECT_TRUE(progress);
    EXPECT_EQ(nir_cf_list_nested_ifs_and_loops(b.impl->body).size(), 0u) << nir_shader_to_string(b.shader);
    EXPECT_EQ(t.count(nir_op_iadd), kind == always || kind == always_returning ? 1u : 0u);
    EXPECT_EQ(t.count(nir_intrinsic_store_output), 1u);
    EXPECT_EQ(t.count(nir_op_isub), 0u);
    EXPECT_EQ(t.count<nir_phi_instr>(), 0u);
  }
}

// An if or a loop goes when nothing outside it can see what it did; what follows a jump, or a loop that never ends,
// goes too.
TEST(dead_cf, what_nothing_sees_goes) {
  enum content {
    arithmetic_if,
    if_value_read_after,
    if_storing,
    arithmetic_loop,
    loop_reading_buffer,
    loop_reading_reorderable_buffer,
    loop_returning,
    after_break,
    after_endless_loop,
  };
  const struct {
    content kind;
    bool removed;  // the construct, or what follows the jump
  } cases[] = {
      {arithmetic_if, true},   {if_value_read_after, false}, {if_storing, false},
      {arithmetic_loop, true}, {loop_reading_buffer, false}, {loop_reading_reorderable_buffer, true},
      {loop_returning, false}, {after_break, true},          {after_endless_loop, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
    nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_int_type, "buffer");
    nir_def *x = t.int_input(), *condition = b.ilt(x, b.imm_int(2));
    t.output(x);
    switch (c.kind) {
      case arithmetic_if: b.if_then(condition, [&] { b.imul(x, x); }); break;
      case if_value_read_after: t.output(b.if_else(condition, [&] { return b.imul(x, x); }, [&] { return x; })); break;
      case if_storing: b.if_then(condition, [&] { b.store(local, b.imul(x, x)); }); break;
      case arithmetic_loop:
      case loop_reading_buffer:
      case loop_reading_reorderable_buffer:
      case loop_returning:
        b.loop([&] {
          if (c.kind == loop_reading_buffer) b.load(b.deref_var(buffer));
          if (c.kind == loop_reading_reorderable_buffer) b.load(b.deref_var(buffer), ACCESS_CAN_REORDER);
          b.imul(x, x);
          if (c.kind == loop_returning) b.if_then(condition, [&] { b.jump(nir_jump_return); });
          b.jump(nir_jump_break);
        });
        break;
      case after_break:
        b.loop([&] {
          b.jump(nir_jump_break);
          b.if_then(condition, [&] { b.store(local, b.imul(x, x)); });
        });
        break;
      case after_endless_loop:
        b.if_then(condition, [&] {
          b.loop([&] { b.store(local, x); });
          t.output(b.imul(x, x));
        });
        break;
    }

    bool progress = false;
    // An endless loop is not run; its shape is what counts.
    if (c.kind == after_endless_loop)
      progress = nir_opt_dead_cf(b.shader);
    else
      ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_cf, &progress));
    EXPECT_EQ(progress, c.removed) << nir_shader_to_string(b.shader);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(t.count(nir_op_imul) == 0, c.removed) << nir_shader_to_string(b.shader);
  }
}

}  // namespace
}  // namespace brelind
