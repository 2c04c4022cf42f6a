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

}  // namespace
}  // namespace brelind
