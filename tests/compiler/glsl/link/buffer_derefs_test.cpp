#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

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

// A fragment shader after a vertex shader that passes it i = 3, with its block accesses lowered, and the position of
// each of its uniform blocks by name.
struct lowered_blocks {
  lowered_blocks(const glsl_test_context& context, const std::string& fragment_source)
      : program(context, {{VORL_SHADER_VERTEX,
                           "#version 430\nlayout(location = 0) out flat int i;\n"
                           "void main() { i = 3; gl_Position = vec4(0.0); }\n"},
                          {VORL_SHADER_FRAGMENT, fragment_source}}) {}

  ::testing::AssertionResult lower(const glsl_test_context& context) {
    if (!program.link(context.ctx)) return ::testing::AssertionFailure() << program.compile_log << program.log();
    const linked_shader& fragment = *program.program.linked_shaders[VORL_SHADER_FRAGMENT];
    shader = fragment.program->nir.get();
    if (!glsl_nir_lower_buffer_derefs(shader, program.program))
      return ::testing::AssertionFailure() << "nothing lowered";
    if (const std::string errors = nir_validation_errors(shader); !errors.empty())
      return ::testing::AssertionFailure() << errors;
    const std::vector<buffer_block*>& blocks = fragment.program->linked.uniform_blocks;
    for (unsigned i = 0; i < blocks.size(); i++) positions[blocks[i]->name.string] = i;
    return ::testing::AssertionSuccess();
  }

  nir_run_result run() const { return run_with_numbered_blocks(shader, unsigned(positions.size())); }

  test_program program;
  nir_shader* shader = nullptr;
  std::map<std::string, unsigned> positions;
};

TEST(buffer_derefs, block_arrays_are_indexed_by_their_position_in_the_stage) {
  const glsl_test_context context;
  lowered_blocks f(context,
                   "#version 430\nlayout(location = 0) flat in int i;\n"
                   "uniform A { uvec4 a; };\n"
                   "uniform B { vec4 x; uvec4 v; } b[4];\n"
                   "out uvec4 color;\n"
                   "void main() { color = uvec4(b[2].v.x, b[i].v.y, a.x, 0); }\n");
  ASSERT_TRUE(f.lower(context));
  const nir_run_result result = f.run();
  ASSERT_EQ(result.error, "");
  // v lies at byte 16 of B; a at byte 0 of A.
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 0), f.positions.at("B[2]") * 10 + 16);
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 1), f.positions.at("B[3]") * 10 + 20);
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 2), f.positions.at("A") * 10);
}

// An array of arrays of blocks is listed element by element (a packed one only with the elements used); a constant
// index past an array, here a dynamic one that the link folded, reaches its last element as a dynamic one does.
// Booleans are read as words compared with zero.
TEST(buffer_derefs, arrays_of_block_arrays_and_boolean_members) {
  const glsl_test_context context;
  const std::set<std::string> every{"C[0][0]", "C[0][1]", "C[0][2]", "C[1][0]", "C[1][1]", "C[1][2]"};
  const std::set<std::string> used{"C[1][0]", "C[1][1]"};
  for (const char* layout : {"std140", "packed"}) {
    SCOPED_TRACE(layout);
    lowered_blocks f(context, "#version 430\nlayout(location = 0) flat in int i;\nlayout(" + std::string(layout) +
                                  ") uniform C { bool flag; uint w; } c[2][3];\nout uvec4 color;\n"
                                  "void main() { color = uvec4(c[i][1].w, c[1][0].flag ? 7u : 9u, c[1][0].w, 0); }\n");
    ASSERT_TRUE(f.lower(context));
    std::set<std::string> names;
    for (const auto& [name, position] : f.positions) names.insert(name);
    EXPECT_EQ(names, std::string_view(layout) == "packed" ? used : every);

    const nir_run_result result = f.run();
    ASSERT_EQ(result.error, "");
    const unsigned w = 4;  // the byte offset of w
    EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 0), f.positions["C[1][1]"] * 10 + w);
    EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 1), f.positions["C[1][0]"] ? 7u : 9u);
    EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 2), f.positions["C[1][0]"] * 10 + w);
  }
}

// A packed block array keeps only the elements used, and its type shrinks with them; its accesses keep the indices
// that name the elements.
TEST(buffer_derefs, packed_block_arrays_are_found_by_their_original_indices) {
  const glsl_test_context context;
  lowered_blocks f(context,
                   "#version 430\nlayout(packed) uniform C { uint w; } c[4];\nout uvec4 color;\n"
                   "void main() { color = uvec4(c[2].w, c[3].w, 0, 0); }\n");
  ASSERT_TRUE(f.lower(context));
  ASSERT_EQ(f.positions.size(), 2u);
  const nir_run_result result = f.run();
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 0), f.positions.at("C[2]") * 10);
  EXPECT_EQ(result.output_uint(FRAG_RESULT_DATA0, 1), f.positions.at("C[3]") * 10);
}

}  // namespace
}  // namespace brelind
