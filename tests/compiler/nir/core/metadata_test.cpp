// Analyses are computed only when asked for and not valid, loop analysis again when its arguments change, and what a
// pass does not keep is dropped, the live sets freed with it.
#include "compiler/nir/core/metadata.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

TEST(nir_metadata, analyses_run_when_asked_for_and_go_when_not_kept) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *n = t.int_input(), *zero = b.imm_int(0), *next = nullptr;
  nir_phi_instr* i = nullptr;
  nir_loop* loop = b.loop([&] {
    i = t.loop_phi();
    b.break_if(b.ige(&i->def, n));
    next = b.iadd_imm(&i->def, 1);
  });
  t.close_phi(i, zero, next);
  t.output(&i->def);
  nir_function_impl* impl = b.impl;
  nir_metadata_preserve(impl, nir_metadata_none);

  nir_metadata_require(impl, nir_metadata_dominance);
  EXPECT_EQ(impl->valid_metadata, nir_metadata_control_flow) << "dominance brings block indices";

  // A loop's information is made again only for other arguments; each run stores the ones it had.
  const struct {
    nir_variable_mode indirect_mask;
    bool force_unroll, runs;
  } requests[] = {
      {nir_var_function_temp, false, true}, {nir_var_function_temp, false, false}, {nir_var_shader_temp, false, true},
      {nir_var_shader_temp, true, true},    {nir_var_shader_temp, true, false},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(&request - requests);
    loop->info = nullptr;  // made anew by a run
    nir_metadata_require(impl, nir_metadata_loop_analysis, request.indirect_mask, request.force_unroll);
    EXPECT_EQ(loop->info != nullptr, request.runs);
    EXPECT_EQ(impl->loop_analysis_indirect_mask, request.indirect_mask);
    EXPECT_EQ(impl->loop_analysis_force_unroll, request.force_unroll);
  }

  nir_metadata_require(impl, nir_metadata_live_defs);
  auto holds_live_sets = [&] {
    for (const nir_block& block : impl->blocks())
      if (!block.live_in.indices().empty() || !block.live_out.indices().empty()) return true;
    return false;
  };
  ASSERT_TRUE(holds_live_sets());
  nir_metadata_preserve(impl, nir_metadata_all);
  EXPECT_TRUE(holds_live_sets());
  EXPECT_EQ(impl->valid_metadata, nir_metadata_control_flow | nir_metadata_loop_analysis | nir_metadata_live_defs);
  nir_metadata_preserve(impl, nir_metadata_dominance | nir_metadata_instr_index);
  EXPECT_FALSE(holds_live_sets());
  EXPECT_EQ(impl->valid_metadata, nir_metadata_dominance) << "keeping never makes an analysis valid";
}

// Every body keeps what it had; a declaration has none to keep.
TEST(nir_metadata, a_shader_that_changed_nothing_keeps_every_analysis) {
  nir_test_shader t;
  t.output(t.b.fadd(t.input(), t.input()));
  nir_function_create(t.b.shader, "declared");
  nir_function_impl* helper = nir_function_impl_create(nir_function_create(t.b.shader, "helper"));
  const nir_metadata valid = nir_metadata_control_flow | nir_metadata_live_defs | nir_metadata_instr_index;
  for (nir_function_impl* impl : {t.b.impl, helper}) nir_metadata_require(impl, valid);

  nir_shader_preserve_all_metadata(t.b.shader);
  EXPECT_EQ(t.b.impl->valid_metadata, valid);
  EXPECT_EQ(helper->valid_metadata, valid);
}

}  // namespace
}  // namespace brelind
