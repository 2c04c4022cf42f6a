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

// Nests of ifs and loops, 60 deep so that no walk up from a use reaches the top, with a dead if at some level and,
// at the innermost level, what decides whether the levels above it are seen: a store, nothing, a loop whose value
// is read after it, or a break that the nest's loop catches.
TEST(dead_cf, what_the_innermost_level_does_decides_the_whole_nest) {
  constexpr int depth = 60;
  enum innermost { store, nothing, read_after_loop, break_and_store, break_only };
  const struct {
    innermost deepest;
    int loop_at;     // the level that is a loop, or -1; the others are ifs
    int dead_at;     // the level holding an if that only computes, or -1
    int nodes_kept;  // of the nest's ifs and loops
  } cases[] = {
      {store, -1, 0, depth},
      {store, -1, depth / 2, depth},
      {store, -1, depth - 1, depth},
      {store, 7, 41, depth},
      {nothing, -1, -1, 0},
      {nothing, 30, 12, 0},
      {read_after_loop, depth - 1, 10, depth},
      {read_after_loop, 30, 50, 31},  // the ifs inside the loop see nothing
      {read_after_loop, 45, -1, 46},
      {break_and_store, 0, 20, depth},  // the break keeps the ifs up to its loop
      {break_and_store, 25, -1, depth},
      {break_only, 25, 40, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.deepest << " loop " << c.loop_at << " dead " << c.dead_at);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
    nir_def* x = t.int_input();
    t.output(x);
    auto level = [&](auto& self, int at) -> void {
      if (at == c.dead_at) b.if_then(b.ieq(x, b.imm_int(1000 + at)), [&] { b.imul(x, x); });
      auto inside = [&] {
        if (at + 1 < depth) return self(self, at + 1);
        if (c.deepest == store) b.store(local, b.imul(x, x));
        if (c.deepest == break_and_store || c.deepest == break_only) b.jump(nir_jump_break);
      };
      if (at != c.loop_at) {
        b.if_then(b.ilt(x, b.imm_int(at)), inside);
        return;
      }
      nir_def* value = nullptr;
      b.loop([&] {
        value = b.imul(x, b.imm_int(at));
        inside();
        if (c.deepest == break_and_store) b.store(local, x);
        b.jump(nir_jump_break);
      });
      if (c.deepest == read_after_loop) b.store(local, value);
    };
    level(level, 0);

    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_cf));
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(nir_cf_list_nested_ifs_and_loops(b.impl->body).size(), size_t(c.nodes_kept))
        << nir_shader_to_string(b.shader);
  }
}

// A loop's value that only an unread phi after a known if took is read by nothing once the if gives way to its
// branch, so the loop goes in the same pass, also when the nest around it was judged before.
TEST(dead_cf, a_value_only_an_unread_phi_took_leaves_its_loop_dead) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
  nir_def* x = t.int_input();
  t.output(x);
  b.if_then(b.ilt(x, b.imm_int(2)), [&] {
    b.store(local, x);
    b.if_else(
        b.imm_bool(true),
        [&] {
          nir_def* v = nullptr;
          b.loop([&] {
            v = b.imul(x, x);
            b.jump(nir_jump_break);
          });
          return v;
        },
        [&] { return x; });
  });

  ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_cf));
  EXPECT_EQ(t.count(nir_op_imul), 0u) << nir_shader_to_string(b.shader);
  EXPECT_EQ(nir_cf_list_nested_ifs_and_loops(b.impl->body).size(), 1u);
}

// Deciding which nodes are dead reads each instruction a bounded number of times, however deep the nest, also when
// the only value seen outside is at its innermost level.
TEST(dead_cf, a_deep_nest_is_read_once) {
  for (const int depth : {100, 800}) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
    nir_def* x = t.int_input();
    auto level = [&](auto& self, int at) -> void {
      b.if_then(b.ilt(x, b.imm_int(at)), [&] {
        b.if_then(b.ieq(x, b.imm_int(-at)), [&] { b.iadd_imm(x, at); });  // read by nothing
        if (at + 1 < depth)
          self(self, at + 1);
        else
          b.store(local, x);
      });
    };
    level(level, 0);
    const uint64_t instructions = t.count<nir_instr>();
    uint64_t visited = 0;
    EXPECT_TRUE(nir_opt_dead_cf_counting(b.shader, visited));  // the ifs around the unread additions go
    EXPECT_EQ(t.count(nir_op_iadd), 0u);
    EXPECT_LE(visited, 2 * instructions) << depth;
  }
}

}  // namespace
}  // namespace brelind
