#include <gtest/gtest.h>

#include "compiler/glsl/link/lower/buffer_derefs.h"
#include "compiler/nir/core/validate.h"
#include "link_fixture.h"
#include "support/nir/interpreter.h"

namespace brelind {
namespace {

// Each block of the stage holds its own position, times ten, in every word.
nir_run_result run_with_numbered_blocks(const nir_shader* shader, unsigned blocks) {
  nir_run_inputs inputs;
  inputs.inputs[{VARYING_SLOT_VAR0, 0}] = nir_const_value{.as_uint64 = 3};
  for (unsigned block = 0; block < blocks; block++)
    for (unsigned offset = 0; offset < 64; offset += 4) inputs.ubos[block][offset] = block * 10 + offset;
  return nir_interpret(shader, inputs);
}

TEST(buffer_derefs, block_arrays_are_indexed_by_their_position_in_the_stage) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX,
                                  "#version 430\nlayout(location = 0) out flat int i;\n"
                                  "void main() { i = 3; gl_Position = vec4(0.0); }\n"},
                                 {VORL_SHADER_FRAGMENT,
                                  "#version 430\nlayout(location = 0) flat in int i;\n"
                                  "uniform A { uvec4 a; };\n"
                                  "uniform B { vec4 x; uvec4 v; } b[4];\n"
                                  "out uvec4 color;\n"
                                  "void main() { color = uvec4(b[2].v.x, b[i].v.y, a.x, 0); }\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const linked_shader& fragment = *program.program.linked_shaders[VORL_SHADER_FRAGMENT];
  nir_shader* shader = fragment.program->nir.get();
  ASSERT_TRUE(glsl_nir_lower_buffer_derefs(shader, program.program));
  EXPECT_EQ(nir_validation_errors(shader), "");

  const std::vector<buffer_block*>& blocks = fragment.program->linked.uniform_blocks;
  auto position = [&](std::string_view name) {
    for (unsigned i = 0; i < blocks.size(); i++)
      if (blocks[i]->name.string == name) return i;
    ADD_FAILURE() << name;
    return 0u;
  };
  const nir_run_result result = run_with_numbered_blocks(shader, unsigned(blocks.size()));
  ASSERT_EQ(result.error, "");
  // v lies at byte 16 of B; a at byte 0 of A.
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 0), position("B[2]") * 10 + 16);
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 1), position("B[3]") * 10 + 20);
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 2), position("A") * 10);
}

// An array of arrays of blocks is listed element by element; a dynamic outer index is clamped to its length and
// scaled by the inner one. Booleans are read as words compared with zero.
TEST(buffer_derefs, arrays_of_block_arrays_and_boolean_members) {
  const glsl_test_context context;
  test_program program(context,
                       {{VORL_SHADER_VERTEX,
                         "#version 430\nlayout(location = 0) out flat int i;\n"
                         "void main() { i = 3; gl_Position = vec4(0.0); }\n"},
                        {VORL_SHADER_FRAGMENT,
                         "#version 430\nlayout(location = 0) flat in int i;\n"
                         "layout(std140) uniform C { bool flag; uint w; } c[2][3];\n"
                         "out uvec4 color;\n"
                         "void main() { color = uvec4(c[i][1].w, c[0][2].flag ? 7u : 9u, c[1][0].w, 0); }\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const linked_shader& fragment = *program.program.linked_shaders[VORL_SHADER_FRAGMENT];
  nir_shader* shader = fragment.program->nir.get();
  ASSERT_TRUE(glsl_nir_lower_buffer_derefs(shader, program.program));
  EXPECT_EQ(nir_validation_errors(shader), "");

  const std::vector<buffer_block*>& blocks = fragment.program->linked.uniform_blocks;
  ASSERT_EQ(blocks.size(), 6u);
  unsigned first = ~0u;
  for (unsigned i = 0; i < blocks.size(); i++)
    if (blocks[i]->name.string == "C[0][0]") first = i;
  ASSERT_LT(first, 1u) << "the elements are listed in order";
  for (unsigned i = 0; i < blocks.size(); i++)
    EXPECT_EQ(blocks[i]->name.string, "C[" + std::to_string(i / 3) + "][" + std::to_string(i % 3) + "]");
  for (const nir_variable& var : shader->variables_of(nir_var_mem_ubo)) EXPECT_EQ(var.data.driver_location, first);

  const nir_run_result result = run_with_numbered_blocks(shader, unsigned(blocks.size()));
  ASSERT_EQ(result.error, "");
  // c[3][1] is clamped to c[1][1], the fifth block; w lies at byte 4.
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 0), 4u * 10 + 4);
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 1), 7u);  // the word of block 2 is 20, which is true
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 2), 3u * 10 + 4);
}

}  // namespace
}  // namespace brelind
