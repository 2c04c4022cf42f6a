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

// A packed block array keeps only the elements used, and its type shrinks with them; its accesses keep the indices
// that name the elements.
TEST(buffer_derefs, packed_block_arrays_are_found_by_their_original_indices) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX, "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n"},
                                 {VORL_SHADER_FRAGMENT,
                                  "#version 430\nlayout(packed) uniform C { uint w; } c[4];\nout uvec4 color;\n"
                                  "void main() { color = uvec4(c[2].w, c[3].w, 0, 0); }\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const linked_shader& fragment = *program.program.linked_shaders[VORL_SHADER_FRAGMENT];
  nir_shader* shader = fragment.program->nir.get();
  ASSERT_TRUE(glsl_nir_lower_buffer_derefs(shader, program.program));
  EXPECT_EQ(nir_validation_errors(shader), "");

  const std::vector<buffer_block*>& blocks = fragment.program->linked.uniform_blocks;
  ASSERT_EQ(blocks.size(), 2u);
  const unsigned third = blocks[0]->name.string == "C[2]" ? 0 : 1;
  EXPECT_EQ(blocks[third]->name.string, "C[2]");
  EXPECT_EQ(blocks[1 - third]->name.string, "C[3]");
  const nir_run_result result = run_with_numbered_blocks(shader, unsigned(blocks.size()));
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 0), third * 10);
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 1), (1 - third) * 10);
}

}  // namespace
}  // namespace brelind
