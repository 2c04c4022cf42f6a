// Which ifs around a lone discard become one conditional discard before them, and what the condition is.
#include <functional>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/control_flow/conditional_discard.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Builds one small shader per table row, runs the pass on it and checks what is left. Each row
// gets a fresh shader with the same two conditions, p and q, which are separate comparisons, so
// comparing pointers later shows which one the discard reads. A row either names the conditional
// intrinsic that takes the if's place or, with nir_num_intrinsics, expects the pass to report no
// progress and leave the if standing.
TEST(conditional_discard, an_if_around_a_lone_discard_becomes_its_condition) {
  const struct {
    const char* name;
    // Builds the if on `p`; `q` is another condition.
    std::function<void(nir_test_shader&, nir_def* p, nir_def* q)> build;
    nir_intrinsic_op replaced_by;  // nir_num_intrinsics: the if stays
    // True where the discard must read an iand of p and q; false where it must read p itself.
    bool conditions_combined;
    unsigned ifs_left = 0;
  } cases[] = {
      {"a demotion", [](nir_test_shader& t, nir_def* p, nir_def*) { t.b.if_then(p, [&] { t.b.demote(); }); },
       nir_intrinsic_demote_if, false},
      {"a termination", [](nir_test_shader& t, nir_def* p, nir_def*) { t.b.if_then(p, [&] { t.b.terminate(); }); },
       nir_intrinsic_terminate_if, false},
      {"a conditional demotion",
       [](nir_test_shader& t, nir_def* p, nir_def* q) { t.b.if_then(p, [&] { t.b.demote_if(q); }); },
       nir_intrinsic_demote_if, true},
      {"a conditional termination",
       [](nir_test_shader& t, nir_def* p, nir_def* q) { t.b.if_then(p, [&] { t.b.terminate_if(q); }); },
       nir_intrinsic_terminate_if, true},
      {"a demotion beside other work",
       [](nir_test_shader& t, nir_def* p, nir_def*) {
         // The store shares the branch with the demotion and must still run only under p, so the
         // if has to stay.
         t.b.if_then(p, [&] {
           t.output(t.b.imm_int(1));
           t.b.demote();
         });
       },
       nir_num_intrinsics, false, 1},
      {"a demotion with an else branch",
       [](nir_test_shader& t, nir_def* p, nir_def*) {
         t.b.if_else(p, [&] { t.b.demote(); }, [&] { t.output(t.b.imm_int(1)); });
       },
       nir_num_intrinsics, false, 1},
      {"a demotion in the else branch",
       [](nir_test_shader& t, nir_def* p, nir_def*) { t.b.if_else(p, [] {}, [&] { t.b.demote(); }); },
       nir_num_intrinsics, false, 1},
      {"a demotion followed by a phi of the branches",
       [](nir_test_shader& t, nir_def* p, nir_def* q) {
         // The phi picks p or q by the branch taken, and the output reads it, so the if is still
         // needed to choose the value.
         nir_def* value = t.b.if_else(
             p,
             [&] {
               t.b.demote();
               return p;
             },
             [&] { return q; });
         t.output(t.b.b2i32(value));
       },
       nir_num_intrinsics, false, 1},
      {"a demotion within a nested if",
       [](nir_test_shader& t, nir_def* p, nir_def* q) {
         // The inner if becomes demote_if(q), which leaves the outer branch in the same shape as
         // the conditional demotion row. A single run must then fold the outer if too, giving
         // demote_if(p & q) and no ifs.
         t.b.if_then(p, [&] { t.b.if_then(q, [&] { t.b.demote(); }); });
       },
       nir_intrinsic_demote_if, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_def* p = t.b.flt(t.input(), t.b.imm_float(0));
    nir_def* q = t.b.flt(t.input(), t.b.imm_float(1));
    c.build(t, p, q);
    const bool replaced = c.replaced_by != nir_num_intrinsics;
    EXPECT_EQ(nir_opt_conditional_discard(t.b.shader), replaced);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    unsigned ifs = 0;
    // An if always directly follows a block, so counting the blocks with an if after them counts
    // the ifs, nested ones included.
    for (nir_block& block : t.b.impl->blocks()) ifs += nir_block_following_if(&block) != nullptr;
    EXPECT_EQ(ifs, c.ifs_left) << nir_shader_to_string(t.b.shader);
    if (!replaced) continue;
    // An inner if goes first, so the outer condition comes first in a combined one.
    const nir_intrinsic_instr* discard = nullptr;
    for (nir_intrinsic_instr& instr : t.b.impl->each<nir_intrinsic_instr>())
      if (instr.intrinsic == c.replaced_by) discard = &instr;
    ASSERT_TRUE(discard);
    const nir_def* condition = discard->src[0].ssa;
    if (!c.conditions_combined) {
      EXPECT_EQ(condition, p);
      continue;
    }
    const nir_alu_instr* both = condition->as(nir_op_iand);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->src[0].ssa, p);
    EXPECT_EQ(both->src[1].ssa, q);
  }
}

}  // namespace
}  // namespace brelind
