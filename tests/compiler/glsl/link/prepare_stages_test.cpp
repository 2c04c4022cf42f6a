/*
 * Links programs and checks what preparing their stages does: adding a point size, zeroing clip
 * distances that the shader leaves unwritten, and refusing shared variables that take too much
 * memory. Results are mostly seen from outside, by interpreting the linked vertex stage and
 * reading its outputs, or by searching the link log. Whether a point size has room is instead
 * asked of link_can_add_point_size directly, with the limits set to the exact boundary.
 */
#include <gtest/gtest.h>

#include "compiler/glsl/link/prepare_stages.h"
#include "compiler/nir/core/shader.h"
#include "compiler/types/glsl_type_layout.h"
#include "interface_fixture.h"
#include "link_fixture.h"
#include "support/nir/interpreter.h"

namespace brelind {
namespace {

// Reads no varyings, so it asks nothing of the vertex stage that it is linked with.
constexpr const char* fragment_source = "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";

// The program must have linked, since its vertex stage is dereferenced. What runs is the NIR that
// the link left, including the stores it added.
nir_run_result run_vertex_stage(const test_program& program) {
  return nir_interpret(program.program.linked_shaders[VORL_SHADER_VERTEX]->program->nir.get());
}

TEST(prepare_stages, vertex_stages_without_a_point_size_get_one) {
  glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX, "#version 330\nvoid main() { gl_Position = vec4(0.5); }\n"},
                                 {VORL_SHADER_FRAGMENT, fragment_source}});
  ASSERT_TRUE(program.link(context.ctx)) << program.log();
  const gl_program& vertex = *program.program.linked_shaders[VORL_SHADER_VERTEX]->program;
  // The flag is set although the linked NIR does write the output, as the run below shows.
  EXPECT_TRUE(vertex.writes_no_point_size);
  const nir_run_result result = run_vertex_stage(program);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.output_float(VARYING_SLOT_PSIZ), 1.0f);

  // Changed only after the first program has linked, so it affects the second one alone.
  context.constants.never_add_point_size = true;
  test_program without(context, {{VORL_SHADER_VERTEX, "#version 330\nvoid main() { gl_Position = vec4(0.5); }\n"},
                                 {VORL_SHADER_FRAGMENT, fragment_source}});
  ASSERT_TRUE(without.link(context.ctx)) << without.log();
  // The output must be absent altogether; a stored zero would fail.
  EXPECT_FALSE(run_vertex_stage(without).outputs.contains({VARYING_SLOT_PSIZ, 0}));
}

// A geometry shader needs room for a point size in each vertex it emits, beside the components it writes.
TEST(prepare_stages, point_sizes_are_added_only_where_the_outputs_have_room) {
  std::string outputs;
  for (int i = 0; i < 15; i++) outputs += "out vec4 o" + std::to_string(i) + ";\n";
  const std::string geometry = "#version 430\nlayout(points) in;\nlayout(points, max_vertices = 4) out;\n" + outputs +
                               "void main() { o0 = vec4(1.0); gl_Position = vec4(0.0); EmitVertex(); }\n";
  constexpr unsigned vertices = 4;
  for (const bool room : {true, false}) {
    interface_fixture f;
    ASSERT_TRUE(f.add(VORL_SHADER_GEOMETRY, geometry));
    nir_shader& nir = f.nir(VORL_SHADER_GEOMETRY);
    nir.info.gs.vertices_out = vertices;  // the stage's layout, as the merge of its shaders leaves it
    // Counted from the NIR and not taken as 15 * 4 = 60, because built-in outputs such as
    // gl_Position use components too.
    unsigned components = 0;
    for (const nir_variable& var : nir.variables_of(nir_var_shader_out))
      components += glsl_type_dword_count(var.type, false);
    context_constants& constants = f.context.constants;
    // Exactly enough for the per-vertex limit, so the total limit alone decides the next check.
    constants.stage[VORL_SHADER_GEOMETRY].max_output_components = components + vertices;
    // The total covers every emitted vertex with one component more. If a vertex had 64
    // components, 4 * 65 = 260 would just fit, and 259 would be one short.
    constants.max_geometry_total_output_components = vertices * (components + 1) - (room ? 0 : 1);
    EXPECT_EQ(link_can_add_point_size(constants, f.stage(VORL_SHADER_GEOMETRY)), room);
    // The components of one vertex and the point sizes of all must fit the per-vertex limit too.
    constants.stage[VORL_SHADER_GEOMETRY].max_output_components = components + vertices - 1;
    EXPECT_FALSE(link_can_add_point_size(constants, f.stage(VORL_SHADER_GEOMETRY)));
  }
}

// Only element 1 of the three is written. Elements 0 and 2 show the zeros that the link adds, and
// element 1 shows that these do not overwrite the shader's own value.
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
  // The declared size counts, not the number of elements written.
  EXPECT_EQ(program.program.linked_shaders[VORL_SHADER_VERTEX]->program->nir->info.clip_distance_array_size, 3u);
}

TEST(prepare_stages, too_much_shared_memory_fails_the_link) {
  const glsl_test_context context;
  // 8192 floats take 32768 bytes, exactly the limit; one more gives the 32772 in the message.
  // Indexing with a uniform keeps the whole array in use.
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

// Sizes at and past 2^32 bytes must not wrap to something that fits.
TEST(prepare_stages, shared_memory_past_32_bits_fails_the_link) {
  const glsl_test_context context;
  // The cases reach 2^32 bytes by different routes: plain arrays, structures, nested arrays and
  // sums of variables. 1073741824 * 4 is exactly 2^32 and would wrap to 0. 1073741823 * 4 still
  // fits in 32 bits, and only the 8 bytes of t, declared after s or before it, carry the sum past.
  // The last case, about 2^98 bytes, overflows 64 bits as well.
  const struct {
    const char* declarations;
    const char* element;  // a scalar of the arrays, at index i
  } cases[] = {
      {"shared float s[1073741824];\n", "s[i]"},
      {"shared vec4 s[268435456];\n", "s[i].x"},
      {"struct S { vec4 v[16]; };\nshared S s[16777216];\n", "s[i].v[i].x"},
      {"shared uint s[65536][16384];\n", "s[i][i]"},
      {"shared uint s[1073741823];\nshared uint t[2];\n", "s[i + t[i]]"},
      {"shared uint t[2];\nshared uint s[1073741823];\n", "s[i + t[i]]"},
      {"struct S { dvec4 v[2147483647]; };\nshared S s[2147483647][2147483647];\n", "s[i][i].v[i].x"},
  };
  for (const auto& [declarations, element] : cases) {
    SCOPED_TRACE(declarations);
    // Storing 1u and loading through float() lets one shader text serve uint, float and double
    // elements.
    test_program program(
        context, {{VORL_SHADER_COMPUTE, std::string("#version 430\nlayout(local_size_x = 1) in;\n") + declarations +
                                            "uniform int i;\nbuffer B { float r; };\nvoid main() { " + element +
                                            " = 1u; r = float(" + element + "); }\n"}});
    EXPECT_FALSE(program.link(context.ctx)) << program.compile_log;
    // The search stops before the figures, so the test does not depend on the size reported for a
    // sum this large.
    EXPECT_NE(program.log().find("Too much shared memory used ("), std::string::npos) << program.log();
  }
}

}  // namespace
}  // namespace brelind
