#include <gtest/gtest.h>

#include "compiler/glsl/link/static_checks.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/validate.h"
#include "support/nir/interpreter.h"

namespace brelind {
namespace {

// Far more iterations than the interpreter runs: a loop that only ends here does not end.
constexpr int endless = 1 << 30;

// A loop that demotes in its third iteration and then goes on, to its end or to a continue under `depth` ifs; all
// of it in a loop that runs once.
tree_ptr<nir_shader> demoting_loop(bool through_continue, int depth = 1) {
  static const nir_shader_compiler_options options;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &options);
  nir_variable* i = nir_local_variable_create(b.impl, glsl_int_vector_type(1), "i");
  b.store(i, b.imm_int(0));
  nir_loop* outer = nir_push_loop(b);
  b.loop([&] {
    nir_def* value = b.load(i);
    b.store(i, b.iadd_imm(value, 1));
    b.if_then(b.ieq(value, b.imm_int(2)), [&] { b.demote(); });
    if (through_continue) {
      std::vector<nir_if*> nest;
      for (int level = 0; level < depth; ++level) nest.push_back(nir_push_if(b, b.ilt(value, b.imm_int(endless))));
      b.jump(nir_jump_continue);
      for (; !nest.empty(); nest.pop_back()) nir_pop_if(b, nest.back());
      b.jump(nir_jump_break);
    } else {
      b.break_if(b.ige(value, b.imm_int(endless)));
    }
  });
  b.jump(nir_jump_break, outer);
  nir_pop_loop(b, outer);
  b.store_output(b.load(i), 0, {.io_semantics = {.location = FRAG_RESULT_DATA0}, .src_type = nir_type_int});
  return tree_ptr<nir_shader>(b.shader);
}

// Runs the shader as a helper invocation would go on after its demotion.
nir_run_result run_past_demotion(const nir_shader* shader) {
  nir_run_inputs inputs;
  auto ignore_demotion = [](const nir_instr& instr, auto, nir_const_value*) {
    const auto* intrinsic = instr.as<nir_intrinsic_instr>();
    return intrinsic && intrinsic->intrinsic == nir_intrinsic_demote;
  };
  inputs.intercept = ignore_demotion;
  return nir_interpret(shader, inputs);
}

TEST(discard_flow, a_discarded_fragment_leaves_its_loops) {
  glsl_type_cache_reference types;
  for (const auto [through_continue, depth] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{true, 40}}) {
    const tree_ptr<nir_shader> shader = demoting_loop(through_continue, depth);
    EXPECT_NE(run_past_demotion(shader.get()).error, "") << "the loop ends only after the lowering";
    lower_discard_flow(shader.get());
    const nir_run_result result = run_past_demotion(shader.get());
    ASSERT_EQ(nir_validation_errors(shader.get()), "");
    ASSERT_EQ(result.error, "") << through_continue << " " << depth;
    EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0), 3u) << "the iteration that demoted is the last";
  }
}

}  // namespace
}  // namespace brelind
