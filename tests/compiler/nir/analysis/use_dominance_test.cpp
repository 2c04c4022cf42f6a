#include <gtest/gtest.h>

#include "compiler/nir/analysis/use_dominance.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Where a value cannot sink to a single instruction, it hangs from the root: when an if reads it, when the next
// iteration of a loop reads it, when it has no value and when it may not be reordered.
TEST(use_dominance, values_that_cannot_sink_hang_from_the_root) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def* limit = t.int_input();
  nir_def* zero = b.imm_int(0);
  nir_def* tested = b.ilt(limit, zero);
  nir_if* branch = nir_push_if(b, tested);
  nir_pop_if(b, branch);

  nir_phi_instr* counter;
  nir_def *next, *doubled;
  b.loop([&] {
    counter = t.loop_phi();
    b.break_if(b.ige(&counter->def, limit));
    doubled = b.iadd(&counter->def, &counter->def);
    next = b.iadd(doubled, b.imm_int(1));
  });
  t.close_phi(counter, zero, next);
  nir_def* unordered = b.load_ssbo(zero, zero, {.components = 1, .bit_size = 32});
  nir_intrinsic_instr* store = t.output(b.iadd(unordered, &counter->def));

  const nir_use_dominance tree(b.impl);
  EXPECT_EQ(tree.immediate(tested->parent_instr), nullptr);
  EXPECT_EQ(tree.immediate(next->parent_instr), nullptr);
  EXPECT_EQ(tree.immediate(doubled->parent_instr), next->parent_instr);
  EXPECT_EQ(tree.immediate(unordered->parent_instr), nullptr);
  EXPECT_EQ(tree.immediate(store), nullptr);
  for (const nir_instr* instr : {tested->parent_instr, doubled->parent_instr, static_cast<nir_instr*>(store)})
    EXPECT_TRUE(tree.dominates(instr, instr));
  EXPECT_FALSE(tree.dominates(next->parent_instr, unordered->parent_instr));
}

}  // namespace
}  // namespace brelind
