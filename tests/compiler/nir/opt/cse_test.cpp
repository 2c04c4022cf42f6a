// Common-subexpression elimination keeps the first of equal instructions where its block dominates the others'.
#include "compiler/nir/opt/values/cse.h"
#include "compiler/nir/core/builder.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

TEST(nir_opt_cse, an_equal_instruction_goes_where_the_first_dominates_it) {
  enum place { same_block, before_and_in_branch, both_branches_and_after };
  const struct {
    place where;
    unsigned sums_left;
  } cases[] = {{same_block, 1}, {before_and_in_branch, 1}, {both_branches_and_after, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *y = t.input();
    auto sum = [&] { t.output(b.fadd(x, y)); };
    nir_def* condition = b.flt(x, y);
    switch (c.where) {
      case same_block: sum(), sum(); break;
      case before_and_in_branch: sum(), b.if_then(condition, sum); break;
      case both_branches_and_after: b.if_else(condition, sum, sum), sum(); break;
    }
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_cse));
    EXPECT_EQ(t.count(nir_op_fadd), c.sums_left) << nir_shader_to_string(b.shader);
  }
}

TEST(nir_opt_cse, what_may_be_merged) {
  // The one kept takes the exact flag of the one removed.
  {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *y = t.input();
    nir_def* kept = b.fmul(x, y);
    nir_def* exact = nullptr;
    {
      const nir_exact_scope scope(b);
      exact = b.fmul(x, y);
    }
    t.output(kept);
    t.output(exact);
    ASSERT_TRUE(nir_opt_cse(b.shader));
    EXPECT_EQ(t.count(nir_op_fmul), 1u);
    EXPECT_TRUE(kept->parent_instr->to<nir_alu_instr>().exact);
  }
  // Buffer loads may see other invocations' writes; derivatives and conditional exits add nothing a second time.
  {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_int_type, "buffer");
    nir_def* x = t.input();
    for (int i = 0; i < 2; i++) {
      t.output(b.load(b.deref_var(buffer)));
      t.output(b.ddx(x));
      b.terminate_if(b.flt(x, b.imm_float(0.0)));
    }
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_cse));
    EXPECT_EQ(t.count(nir_intrinsic_load_deref), 2u);
    EXPECT_EQ(t.count(nir_intrinsic_ddx), 1u);
    EXPECT_EQ(t.count(nir_intrinsic_terminate_if), 1u);
  }
}

}  // namespace
}  // namespace brelind
