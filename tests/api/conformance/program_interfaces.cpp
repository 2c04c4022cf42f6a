// The names, array sizes and strides that the program interface queries give for members of interface blocks and
// of storage blocks, as the standard's rules for naming active resources say.

#include <string>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

class program_interfaces : public on_each_context {
 protected:
  bool has_program_interfaces() const { return kind().is_es() ? kind().version >= 31 : kind().version >= 43; }
  // Blocks of inputs and outputs, and the geometry and tessellation stages, are core in OpenGL ES from 3.2.
  bool has_all_stages() const { return !kind().is_es() || kind().version >= 32; }
  std::string stage_header() const {
    return kind().is_es() ? "#version 320 es\nprecision highp float;\n" : "#version 450 core\n";
  }

  // The name of a resource as glGetProgramResourceName gives it, and its GL_ARRAY_SIZE and GL_NAME_LENGTH.
  struct described {
    std::string name;
    GLint array_size = -1, name_length = -1;
  };
  static described describe(GLuint program, GLenum interface, const std::string& name) {
    const GLuint index = glGetProgramResourceIndex(program, interface, name.c_str());
    if (index == GL_INVALID_INDEX) return {};
    described out;
    char text[128] = {};
    glGetProgramResourceName(program, interface, index, sizeof text, nullptr, text);
    out.name = text;
    const GLenum properties[] = {GL_ARRAY_SIZE, GL_NAME_LENGTH};
    GLint values[2] = {};
    glGetProgramResourceiv(program, interface, index, 2, properties, 2, nullptr, values);
    out.array_size = values[0];
    out.name_length = values[1];
    return out;
  }
};

constexpr const char* tess_control_positions = R"(
layout(vertices = 3) out;
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  gl_TessLevelOuter[0] = 1.0;
})";

struct block_member_case {
  const char* what;
  GLenum stage;
  const char* source;  // after the version line
  GLenum interface;
  const char* member;  // the name that the resource must have
  GLint array_size;
};

// The array dimensions of a block instance, the per-vertex one of tessellation and geometry stages included, are no
// part of its members' names or sizes; the member's own array is.
const block_member_case block_member_cases[] = {
    {"fragment input instances", GL_FRAGMENT_SHADER, R"(
in Block { vec4 target; } inst[2];
out vec4 result;
void main() { result = inst[0].target + inst[1].target; })",
     GL_PROGRAM_INPUT, "Block.target", 1},
    {"vertex output instances", GL_VERTEX_SHADER, R"(
out Block { vec4 target; vec2 list[3]; } inst[2];
void main() {
  inst[0].target = vec4(1.0); inst[1].target = vec4(2.0);
  inst[0].list[2] = vec2(1.0); inst[1].list[1] = vec2(0.0);
  gl_Position = vec4(0.0);
})",
     GL_PROGRAM_OUTPUT, "Block.list[0]", 3},
    {"geometry input positions", GL_GEOMETRY_SHADER, R"(
layout(triangles) in;
layout(points, max_vertices = 1) out;
void main() { gl_Position = gl_in[0].gl_Position + gl_in[2].gl_Position; EmitVertex(); })",
     GL_PROGRAM_INPUT, "gl_PerVertex.gl_Position", 1},
    {"geometry input block", GL_GEOMETRY_SHADER, R"(
layout(points) in;
layout(points, max_vertices = 1) out;
in Block { vec4 target; } inst[];
void main() { gl_Position = inst[0].target; EmitVertex(); })",
     GL_PROGRAM_INPUT, "Block.target", 1},
    {"tessellation control input positions", GL_TESS_CONTROL_SHADER, tess_control_positions, GL_PROGRAM_INPUT,
     "gl_PerVertex.gl_Position", 1},
    {"tessellation control output positions", GL_TESS_CONTROL_SHADER, tess_control_positions, GL_PROGRAM_OUTPUT,
     "gl_PerVertex.gl_Position", 1},
    {"tessellation control output block", GL_TESS_CONTROL_SHADER, R"(
layout(vertices = 3) out;
out Block { vec4 list[2]; } outs[];
void main() {
  outs[gl_InvocationID].list[1] = vec4(1.0);
  gl_TessLevelOuter[0] = 1.0;
})",
     GL_PROGRAM_OUTPUT, "Block.list[0]", 2},
    {"tessellation evaluation input positions", GL_TESS_EVALUATION_SHADER, R"(
layout(triangles) in;
void main() { gl_Position = gl_in[0].gl_Position * gl_TessCoord.x + gl_in[1].gl_Position; })",
     GL_PROGRAM_INPUT, "gl_PerVertex.gl_Position", 1},
};

TEST_P(program_interfaces, name_members_of_arrayed_blocks_without_the_instance_dimension) {
  if (!has_program_interfaces() || !has_all_stages())
    GTEST_SKIP() << "needs program interface queries, blocks of inputs and outputs, and every stage";
  for (const block_member_case& row : block_member_cases) {
    SCOPED_TRACE(row.what);
    const std::string source = stage_header() + row.source;
    const char* text = source.c_str();
    const GLuint program = glCreateShaderProgramv(row.stage, 1, &text);
    ASSERT_TRUE(is_linked(program)) << info_log(program) << source;
    const described member = describe(program, row.interface, row.member);
    EXPECT_EQ(member.name, row.member);
    EXPECT_EQ(member.array_size, row.array_size);
    EXPECT_EQ(member.name_length, GLint(std::string(row.member).size() + 1));
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    glDeleteProgram(program);
  }
}

// Only the first element of a top-level array of aggregates is listed. An unsized array, whether the variable itself
// or the top-level member that holds it, stays unsized in every packing, whatever the indices into it, and has the
// size 0.
TEST_P(program_interfaces, give_unsized_storage_arrays_the_size_zero_in_every_packing) {
  if (!has_program_interfaces()) GTEST_SKIP() << "program interface queries came with OpenGL 4.3 and OpenGL ES 3.1";
  const struct {
    const char* name;
    GLint array_size, top_level_size;
    GLint std430_stride, std140_stride;  // between elements of the top-level array
  } cases[] = {
      {"B.f", 1, 1, 0, 0},    {"B.s[0][0].a", 1, 0, 64, 128}, {"B.s[0][1].b[0]", 3, 0, 64, 128},
      {"C.v[0]", 0, 1, 0, 0}, {"D.t[0].b[0]", 3, 3, 32, 64},  {"D.x[0][0]", 4, 0, 16, 64},
  };
  for (const char* packing : {"std430", "std140", "shared", "packed"}) {
    SCOPED_TRACE(packing);
    const std::string layout = std::string("layout(") + packing;
    const std::string source = (kind().is_es() ? shader_header() : "#version 430 core\n") +
                               "layout(local_size_x = 1) in;\nstruct S { float a; vec2 b[3]; };\n" + layout +
                               ", binding = 0) buffer B { float f; S s[][2]; } b;\n" + layout +
                               ", binding = 1) buffer C { vec4 v[]; } c;\n" + layout +
                               ", binding = 2) buffer D { S t[3]; float x[][4]; } d;\n" + R"(
void main() {
  b.f = b.s[1][1].a + b.s[2][0].b[2].y + c.v[9].x + d.t[1].b[1].x + d.x[5][3];
})";
    GLuint program = 0;
    ASSERT_NO_THROW(program = build_program({{GL_COMPUTE_SHADER, source}}));
    for (const auto& row : cases) {
      SCOPED_TRACE(row.name);
      const GLuint index = glGetProgramResourceIndex(program, GL_BUFFER_VARIABLE, row.name);
      ASSERT_NE(index, GL_INVALID_INDEX);
      const GLenum properties[] = {GL_ARRAY_SIZE, GL_TOP_LEVEL_ARRAY_SIZE, GL_TOP_LEVEL_ARRAY_STRIDE};
      GLint values[3] = {-1, -1, -1};
      glGetProgramResourceiv(program, GL_BUFFER_VARIABLE, index, 3, properties, 3, nullptr, values);
      EXPECT_EQ(values[0], row.array_size);
      EXPECT_EQ(values[1], row.top_level_size);
      if (layout.ends_with("std430"))
        EXPECT_EQ(values[2], row.std430_stride);
      else if (layout.ends_with("std140"))
        EXPECT_EQ(values[2], row.std140_stride);
      else
        EXPECT_EQ(values[2] > 0, row.std430_stride > 0);
      char name[64] = {};
      glGetProgramResourceName(program, GL_BUFFER_VARIABLE, index, sizeof name, nullptr, name);
      EXPECT_STREQ(name, row.name);
    }
    // Later elements of a top-level array of aggregates are not listed.
    EXPECT_EQ(glGetProgramResourceIndex(program, GL_BUFFER_VARIABLE, "B.s[1][0].a"), GL_INVALID_INDEX);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    glDeleteProgram(program);
  }
}

INSTANTIATE_ON_EACH_CONTEXT(program_interfaces);

}  // namespace
}  // namespace brelind
