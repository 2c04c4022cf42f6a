#include <gtest/gtest.h>

#include <bit>

#include "compiler/glsl/link/optimize.h"
#include "compiler/nir/core/compiler_options.h"
#include "compiler/nir/core/shader.h"
#include "compiler/types/shader_slots.h"
#include "link_fixture.h"
#include "support/nir/pass_check.h"

namespace brelind {
namespace {

bool optimize(nir_shader* shader) {
  glsl_nir_optimize_loop(shader);
  return true;
}

// The loop runs its passes to a fixed point; whatever they do, the shader computes what it did.
TEST(optimize_loop, keeps_what_shaders_compute) {
  glsl_type_cache_reference types;
  EXPECT_TRUE(nir_pass_keeps_random_results(optimize, {.ssa = false, .aggregates = true}, 60));
  EXPECT_TRUE(nir_pass_keeps_random_results(optimize, {.discards = true}, 60));
}

TEST(optimize_loop, lowers_flrp_only_once) {
  glsl_type_cache_reference types;
  const tree_ptr<nir_shader> shader = nir_random_shader(7);
  EXPECT_FALSE(shader->info.flrp_lowered);
  glsl_nir_optimize_loop(shader.get());
  EXPECT_TRUE(shader->info.flrp_lowered);
}

// The components that the vertex stage stores into generic varyings, and whether any interface variable is still
// accessed by deref.
struct interface_accesses {
  unsigned stored_components = 0;
  bool derefs = false;
};

interface_accesses accesses_of(const nir_shader& shader) {
  interface_accesses result;
  for (nir_function_impl& impl : shader.impls())
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) {
      if (instr.intrinsic == nir_intrinsic_store_output && instr.io_semantics().location >= VARYING_SLOT_VAR0)
        result.stored_components += unsigned(std::popcount(instr.write_mask()));
      if (instr.intrinsic == nir_intrinsic_load_deref || instr.intrinsic == nir_intrinsic_store_deref)
        result.derefs |= instr.deref()->mode_may_be(nir_var_shader_in | nir_var_shader_out);
    }
  return result;
}

// Every stage's interface becomes IO intrinsics; only where every stage allows it are the components of a varying
// that the next stage never reads dropped.
TEST(optimize_varyings, run_across_stages_unless_a_stage_or_the_environment_forbids_it) {
  nir_shader_compiler_options forbidding;
  forbidding.io_options = io_dont_optimize;
  const struct {
    const char* what;
    bool optimise;
    const nir_shader_compiler_options* vertex_options;
    unsigned stored_components;
  } cases[] = {
      {"optimised", true, nullptr, 1},
      {"switched off in the environment", false, nullptr, 4},
      {"forbidden by the vertex stage's driver", true, &forbidding, 4},
  };
  for (const auto& c : cases) {
    glsl_test_context context;
    context.constants.compiler_options[VORL_SHADER_VERTEX].nir_options = c.vertex_options;
    test_program program(
        context, {{VORL_SHADER_VERTEX,
                   "#version 460\nuniform vec4 u;\nout vec4 v;\nvoid main() { v = u * 2.0; gl_Position = vec4(0); }\n"},
                  {VORL_SHADER_FRAGMENT, "#version 460\nin vec4 v;\nout vec4 c;\nvoid main() { c = vec4(v.x); }\n"}});
    program.optimise_varyings = c.optimise;
    ASSERT_TRUE(program.link(context.ctx)) << c.what << program.log();
    for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT})
      EXPECT_FALSE(accesses_of(*program.program.linked_shaders[stage]->program->nir).derefs) << c.what;
    EXPECT_EQ(accesses_of(*program.program.linked_shaders[VORL_SHADER_VERTEX]->program->nir).stored_components,
              c.stored_components)
        << c.what;
  }
}

// A compute program has no interface between stages: the shader keeps its variables.
TEST(optimize_varyings, leave_compute_programs_alone) {
  glsl_test_context context;
  test_program program(context, {{VORL_SHADER_COMPUTE,
                                  "#version 460\nlayout(local_size_x = 1) in;\n"
                                  "layout(std430) buffer B { uint b[]; };\n"
                                  "void main() { b[gl_LocalInvocationIndex] = 1u; }\n"}});
  program.optimise_varyings = true;
  ASSERT_TRUE(program.link(context.ctx)) << program.log();
  EXPECT_FALSE(program.program.linked_shaders[VORL_SHADER_COMPUTE]->program->nir->info.io_lowered);
}

}  // namespace
}  // namespace brelind
