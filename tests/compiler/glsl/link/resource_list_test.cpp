/*
 * Links programs from inline GLSL, builds their resource list and checks which interfaces, names,
 * locations and stage masks it holds. Each test links first, then calls
 * link_build_program_resource_list, and only then reads the resources, through listed, which maps
 * the names of one interface to locations, through count_of, or directly. Several tests mark the
 * program separable before linking, so that the inputs and outputs of a lone stage are kept as an
 * outer interface.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "compiler/glsl/link/resource_list.h"
#include "link_fixture.h"

namespace brelind {
namespace {

// The inputs or outputs that the program lists, by name, with their locations.
std::map<std::string, int> listed(const shader_program& program, GLenum interface) {
  std::map<std::string, int> variables;
  for (const program_resource& resource : program.data->resources)
    if (resource.interface == interface) {
      // The cast fits only interfaces whose resources are shader variables, so callers pass
      // GL_PROGRAM_INPUT or GL_PROGRAM_OUTPUT.
      const shader_variable& var = resource.as<shader_variable>();
      // Of two resources with one name, only the last location would remain; count_of is the way
      // to see duplicates.
      variables[var.name.string] = var.location;
    }
  return variables;
}

class resource_list_of_interfaces : public ::testing::Test {
 protected:
  // Has to be set before a test links. The last argument replaces a value already in the
  // environment, so results do not depend on how the tests were started.
  void SetUp() override { setenv("VORL_GLSL_DISABLE_IO_OPT", "1", 1); }
  glsl_test_context context;
};

// A separable stage keeps its outer interface, which lists the members of a block under the block's type name.
TEST_F(resource_list_of_interfaces, block_members_are_named_by_the_block_type) {
  test_program program(context, {{VORL_SHADER_VERTEX, R"(#version 460
    struct S { float x; };
    out Block { vec4 a; S s; } b;
    void main() { b.a = vec4(1); b.s.x = 1.0; gl_Position = vec4(0); })"}});
  // Set before the link, which decides there what becomes of outputs that no later stage reads.
  program.program.separable = true;
  ASSERT_TRUE(program.link(context.ctx)) << program.log();
  link_build_program_resource_list(context.constants, program.program, false);
  const std::map<std::string, int> outputs = listed(program.program, GL_PROGRAM_OUTPUT);
  EXPECT_TRUE(outputs.contains("Block.a"));
  EXPECT_TRUE(outputs.contains("Block.s.x"));
  // The instance name b has a meaning only inside the shader, so it must not appear in the list.
  EXPECT_FALSE(outputs.contains("b.a"));
  // A built-in output has no location to report, which the list expresses as -1.
  EXPECT_EQ(outputs.at("gl_Position"), -1);
}

// Another program meets the outer interface of a separable one, so what this one does not read stays active.
TEST_F(resource_list_of_interfaces, separable_stages_keep_the_inputs_and_outputs_that_they_do_not_use) {
  test_program program(context, {{VORL_SHADER_TESS_EVAL, R"(#version 460
    layout(triangles) in;
    in vec4 unread[];
    in vec4 read[];
    out vec4 unwritten;
    void main() { gl_Position = read[0]; })"}});
  program.program.separable = true;
  ASSERT_TRUE(program.link(context.ctx)) << program.log();
  link_build_program_resource_list(context.constants, program.program, false);
  // The inputs are per-vertex arrays of plain vectors, yet they are found under their bare names,
  // without an element index. Arrays of structures, by contrast, are listed element by element.
  EXPECT_TRUE(listed(program.program, GL_PROGRAM_INPUT).contains("unread"));
  EXPECT_TRUE(listed(program.program, GL_PROGRAM_INPUT).contains("read"));
  EXPECT_TRUE(listed(program.program, GL_PROGRAM_OUTPUT).contains("unwritten"));
}

// This program is not separable, so its outer interface is the vertex stage's inputs and the
// fragment stage's outputs. The block passes between the two stages and belongs to neither.
TEST_F(resource_list_of_interfaces, lists_inputs_outputs_and_locations) {
  test_program program(context, {{VORL_SHADER_VERTEX, R"(#version 460
    layout(location = 3) in vec4 placed;
    in vec4 implicit;
    struct S { float x; };
    out Block { vec4 a; S s; } b;
    void main() { b.a = placed + implicit; b.s.x = 1.0; gl_Position = vec4(0); })"},
                                 {VORL_SHADER_FRAGMENT, R"(#version 460
    struct S { float x; };
    in Block { vec4 a; S s; } b;
    layout(location = 1) out vec4 color;
    out vec4 other;
    void main() { color = b.a * b.s.x; other = vec4(0); })"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.log();
  link_build_program_resource_list(context.constants, program.program, false);
  const std::map<std::string, int> inputs = listed(program.program, GL_PROGRAM_INPUT);
  EXPECT_EQ(inputs.at("placed"), 3);
  // The linker chooses this location, so the test asks only that there is one and that it is not
  // the 3 already taken by placed.
  EXPECT_GE(inputs.at("implicit"), 0);
  EXPECT_NE(inputs.at("implicit"), 3);
  const std::map<std::string, int> outputs = listed(program.program, GL_PROGRAM_OUTPUT);
  EXPECT_EQ(outputs.at("color"), 1);
  EXPECT_GE(outputs.at("other"), 0);
}

// The elements of a per-vertex array share their locations; those of an ordinary array follow each other.
TEST_F(resource_list_of_interfaces, arrays_of_structures_take_locations_by_stage) {
  const std::string head = "#version 460\nstruct S { vec4 x; vec4 y; };\n";
  // One stage, linked alone, with the complete set of outputs expected from it apart from
  // built-ins.
  struct row {
    gl_shader_stage stage;
    std::string source;
    std::map<std::string, int> locations;
  };
  // S takes two locations, one for each vec4. In the vertex stage s[1] therefore starts at 2 + 1 *
  // 2 = 4. In the tessellation control stage the array index selects a vertex of the patch, so
  // s[1] starts at 2 again.
  const row rows[] = {
      {VORL_SHADER_VERTEX,
       head + "layout(location = 2) out S s[2];\n"
              "void main() { s[0] = S(vec4(0), vec4(1)); s[1] = s[0]; gl_Position = vec4(0); }\n",
       {{"s[0].x", 2}, {"s[0].y", 3}, {"s[1].x", 4}, {"s[1].y", 5}}},
      {VORL_SHADER_TESS_CTRL,
       head + "layout(vertices = 2) out;\nlayout(location = 2) out S s[];\n"
              "void main() { s[gl_InvocationID] = S(vec4(0), vec4(1)); }\n",
       {{"s[0].x", 2}, {"s[0].y", 3}, {"s[1].x", 2}, {"s[1].y", 3}}},
  };
  for (const row& each : rows) {
    test_program program(context, {{each.stage, each.source}});
    program.program.separable = true;
    ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
    link_build_program_resource_list(context.constants, program.program, false);
    std::map<std::string, int> outputs = listed(program.program, GL_PROGRAM_OUTPUT);
    // With the built-ins removed the maps can be compared whole, which also catches an output that
    // should not be there.
    std::erase_if(outputs, [](const auto& output) { return output.first.starts_with("gl_"); });
    EXPECT_EQ(outputs, each.locations) << each.source;
  }
}

// Only inputs of the vertex stage take an implicit location; those of a later first stage have none to list.
TEST_F(resource_list_of_interfaces, geometry_inputs_list_only_their_explicit_locations) {
  test_program program(context, {{VORL_SHADER_GEOMETRY, R"(#version 460
    layout(triangles) in;
    layout(points, max_vertices = 1) out;
    in vec4 implicit[];
    layout(location = 2) in vec4 placed[];
    void main() { gl_Position = implicit[0] + placed[2]; EmitVertex(); })"}});
  program.program.separable = true;
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  link_build_program_resource_list(context.constants, program.program, false);
  const std::map<std::string, int> inputs = listed(program.program, GL_PROGRAM_INPUT);
  EXPECT_EQ(inputs.at("implicit"), -1);
  // This 2 is the location from the layout, not the element placed[2] that the shader reads.
  EXPECT_EQ(inputs.at("placed"), 2);
}

// The captured buffers are listed by the binding that the shader gave them, and a buffer that captures nothing is not.
TEST_F(resource_list_of_interfaces, transform_feedback_buffers_are_listed_at_their_bindings) {
  // b and c share buffer 3, where c begins at byte 4, directly after the single float of b. Three
  // varyings thus go into two buffers.
  test_program program(context, {{VORL_SHADER_VERTEX, R"(#version 460
    layout(xfb_buffer = 1, xfb_offset = 0) out vec4 a;
    layout(xfb_buffer = 3, xfb_offset = 0) out float b;
    layout(xfb_buffer = 3, xfb_offset = 4) out float c;
    void main() { a = vec4(1); b = 2.0; c = 3.0; gl_Position = vec4(0); })"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  link_build_program_resource_list(context.constants, program.program, false);
  std::vector<unsigned> bindings;
  unsigned varyings = 0;
  for (const program_resource& resource : program.program.data->resources) {
    if (resource.interface == GL_TRANSFORM_FEEDBACK_BUFFER)
      bindings.push_back(resource.as<transform_feedback_buffer>().binding);
    if (resource.interface == GL_TRANSFORM_FEEDBACK_VARYING) varyings++;
    // Buffers and varyings of transform feedback are not tied to a stage in the list, so their
    // mask is empty.
    if (resource.interface == GL_TRANSFORM_FEEDBACK_BUFFER || resource.interface == GL_TRANSFORM_FEEDBACK_VARYING)
      EXPECT_EQ(resource.stage_mask, 0u);
  }
  // The vector keeps the order of the list, so the buffers must also come by rising binding.
  // Numbering them by position would give 0 and 1 instead.
  EXPECT_EQ(bindings, (std::vector<unsigned>{1, 3}));
  EXPECT_EQ(varyings, 3u);
}

// Counts entries whatever their names, so a resource listed twice is noticed.
unsigned count_of(const shader_program& program, GLenum interface) {
  return unsigned(std::ranges::count(program.data->resources, interface, &program_resource::interface));
}

// A subroutine uniform of one name in two stages is one uniform, listed under each stage's interface.
TEST_F(resource_list_of_interfaces, subroutine_uniforms_are_listed_for_every_stage_using_them) {
  // Both stages begin with this text, so u, one and two exist in each of them under the same
  // names.
  const std::string subroutine =
      "#version 460\nsubroutine vec4 S();\n"
      "layout(index = 0) subroutine(S) vec4 one() { return vec4(1.0); }\n"
      "layout(index = 1) subroutine(S) vec4 two() { return vec4(2.0); }\n"
      "subroutine uniform S u;\n";
  test_program program(context, {{VORL_SHADER_VERTEX, subroutine + "void main() { gl_Position = u(); }\n"},
                                 {VORL_SHADER_FRAGMENT, subroutine + "out vec4 c;\nvoid main() { c = u(); }\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  link_build_program_resource_list(context.constants, program.program, false);
  // Each stage has its own interface: one entry for u in each, not two in one of them and none in
  // the other.
  EXPECT_EQ(count_of(program.program, GL_VERTEX_SUBROUTINE_UNIFORM), 1u);
  EXPECT_EQ(count_of(program.program, GL_FRAGMENT_SUBROUTINE_UNIFORM), 1u);
  // Both functions are listed for a stage, although u calls just one of them at a time.
  EXPECT_EQ(count_of(program.program, GL_VERTEX_SUBROUTINE), 2u);
  EXPECT_EQ(count_of(program.program, GL_FRAGMENT_SUBROUTINE), 2u);
}

// A compute stage is the first and the last: its built-in inputs are listed, without locations, and it has no outputs.
TEST_F(resource_list_of_interfaces, a_compute_stage_lists_its_system_values_as_inputs) {
  test_program program(context, {{VORL_SHADER_COMPUTE, R"(#version 460
    layout(local_size_x = 4) in;
    buffer B { uint r[]; };
    void main() { r[gl_LocalInvocationIndex] = gl_WorkGroupID.x; })"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  link_build_program_resource_list(context.constants, program.program, false);
  const std::map<std::string, int> inputs = listed(program.program, GL_PROGRAM_INPUT);
  // The shader declares neither of these inputs; reading them is enough to have them listed.
  EXPECT_EQ(inputs.at("gl_WorkGroupID"), -1);
  EXPECT_EQ(inputs.at("gl_LocalInvocationIndex"), -1);
  EXPECT_EQ(count_of(program.program, GL_PROGRAM_OUTPUT), 0u);
  // The shader's results leave through block B, which is listed under its own interface and does
  // not count as an output.
  EXPECT_EQ(count_of(program.program, GL_SHADER_STORAGE_BLOCK), 1u);
}

}  // namespace
}  // namespace brelind
