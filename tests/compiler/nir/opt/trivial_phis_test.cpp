// Phis whose sources all carry one value give way to that value, recomputed before the branch when needed.
#include "compiler/nir/opt/control_flow/remove_phis.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

TEST(nir_opt_remove_phis, branches_that_carry_one_value) {
  enum branch_value { input_x, input_y, sum, exact_sum, one, undefined };
  const struct {
    branch_value then_value, else_value;
    bool removed;
  } cases[] = {
      {input_x, input_x, true},     {sum, sum, true},          {one, one, true},        {undefined, input_x, true},
      {undefined, undefined, true}, {input_x, input_y, false}, {sum, exact_sum, false}, {sum, one, false},
  };
  for (const auto& c : cases) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *y = t.input();
    auto value = [&](branch_value v) -> nir_def* {
      switch (v) {
        case input_x: return x;
        case input_y: return y;
        case sum: return b.fadd(x, y);
        case exact_sum: {
          const nir_exact_scope exact(b);
          return b.fadd(x, y);
        }
        case one: return b.imm_float(1.0);
        case undefined: return b.undef(1, 32);
      }
      return nullptr;
    };
    t.output(b.if_else(b.flt(x, y), [&] { return value(c.then_value); }, [&] { return value(c.else_value); }));
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_remove_phis));
    EXPECT_EQ(t.count<nir_phi_instr>() == 0, c.removed) << c.then_value << ", " << c.else_value;
  }
}

TEST(nir_opt_remove_phis, loop_phi_fed_back_by_itself) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(), *zero = b.imm_int(0);
  nir_loop* loop = nir_push_loop(b);
  nir_phi_instr *carried = t.loop_phi(), *counter = t.loop_phi();
  b.break_if(b.ige(&counter->def, b.imm_int(3)));
  nir_def* next = b.iadd(&counter->def, b.imm_int(1));
  nir_pop_loop(b, loop);
  t.close_phi(carried, x, &carried->def);
  t.close_phi(counter, zero, next);
  t.output(&carried->def);
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_remove_phis));
  EXPECT_EQ(t.count<nir_phi_instr>(), 1u) << "only the counter stays";
}

// A nest of loops, each carrying a value round that is the one the loop within leaves: the innermost phi is fed back by
// itself, and once it goes, so is the phi of each loop around it. All go in one run, where each run took one level.
TEST(nir_opt_remove_phis, phis_that_become_trivial_in_turn_go_in_one_run) {
  constexpr int depth = 30;
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(), *zero = b.imm_int(0);
  struct level {
    nir_loop* loop;
    nir_phi_instr *carried, *counter;
  };
  std::vector<level> nest;
  for (int i = 0; i < depth; ++i) {
    nir_loop* loop = nir_push_loop(b);
    nest.push_back({loop, t.loop_phi(), t.loop_phi()});
    b.break_if(b.ige(&nest.back().counter->def, b.imm_int(1)));
  }
  nir_def* outermost = &nest.front().carried->def;
  for (nir_def* within = nullptr; !nest.empty(); nest.pop_back()) {
    const level& here = nest.back();
    nir_def* next = b.iadd(&here.counter->def, b.imm_int(1));
    nir_pop_loop(b, here.loop);
    t.close_phi(here.carried, nest.size() > 1 ? &nest[nest.size() - 2].carried->def : x,
                within ? within : &here.carried->def);
    t.close_phi(here.counter, zero, next);
    within = &here.carried->def;
  }
  t.output(outermost);
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_remove_phis));
  EXPECT_EQ(t.count<nir_phi_instr>(), unsigned(depth)) << "only the counters stay";
}

}  // namespace
}  // namespace brelind
