#include <gtest/gtest.h>

#include "compiler/nir/core/shader.h"
#include "link_fixture.h"
#include "support/nir/interpreter.h"

namespace brelind {
namespace {

constexpr const char* fragment_source = "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";

nir_run_result run_vertex_stage(const test_program& program) {
  return nir_interpret(program.program.linked_shaders[VORL_SHADER_VERTEX]->program->nir.get());
}

TEST(prepare_stages, vertex_stages_without_a_point_size_get_one) {
  glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX, "#version 330\nvoid main() { gl_Position = vec4(0.5); }\n"},
                                 {VORL_SHADER_FRAGMENT, fragment_source}});
  ASSERT_TRUE(program.link(context.ctx)) << program.log();
  const gl_program& vertex = *program.program.linked_shaders[VORL_SHADER_VERTEX]->program;
  EXPECT_TRUE(vertex.writes_no_point_size);
  const nir_run_result result = run_vertex_stage(program);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.output_float(VARYING_SLOT_PSIZ), 1.0f);

  context.constants.never_add_point_size = true;
  test_program without(context, {{VORL_SHADER_VERTEX, "#version 330\nvoid main() { gl_Position = vec4(0.5); }\n"},
                                 {VORL_SHADER_FRAGMENT, fragment_source}});
  ASSERT_TRUE(without.link(context.ctx)) << without.log();
  EXPECT_FALSE(run_vertex_stage(without).outputs.contains({VARYING_SLOT_PSIZ, 0}));
}

TEST(prepare_stages, clip_distances_that_are_not_written_are_zero) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX,
                                  "#version 330\nout float gl_ClipDistance[3];\n"
                                  "void main() { gl_Position = vec4(0.5); gl_ClipDistance[1] = 2.0; }\n"},
                                 {VORL_SHADER_FRAGMENT, fragment_source}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const nir_run_result result = run_vertex_stage(program);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.output_float(VARYING_SLOT_CLIP_DIST0, 0), 0.0f);
  EXPECT_EQ(result.output_float(VARYING_SLOT_CLIP_DIST0, 1), 2.0f);
  EXPECT_EQ(result.output_float(VARYING_SLOT_CLIP_DIST0, 2), 0.0f);
  EXPECT_EQ(program.program.linked_shaders[VORL_SHADER_VERTEX]->program->nir->info.clip_distance_array_size, 3u);
}

TEST(prepare_stages, too_much_shared_memory_fails_the_link) {
  const glsl_test_context context;
  for (unsigned floats : {8192u, 8193u}) {
    test_program program(
        context,
        {{VORL_SHADER_COMPUTE, "#version 430\nlayout(local_size_x = 1) in;\nshared float s[" + std::to_string(floats) +
                                   "];\nuniform int i;\n"
                                   "buffer B { float r; };\nvoid main() { s[i] = 1.0; r = s[0]; }\n"}});
    const bool linked = program.link(context.ctx);
    EXPECT_EQ(linked, floats * 4 <= 32768) << program.compile_log << program.log();
    if (!linked)
      EXPECT_NE(program.log().find("Too much shared memory used (32772/32768)"), std::string::npos) << program.log();
  }
}

}  // namespace
}  // namespace brelind
