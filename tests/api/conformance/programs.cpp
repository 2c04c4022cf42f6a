// Program objects seen from the API: uniforms set and read back, interface queries, and separable programs in
// pipelines.

#include <string>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

class programs : public on_each_context {
 protected:
  bool has_program_interfaces() const { return kind().is_es() ? kind().version >= 31 : kind().version >= 43; }
  bool has_pipelines() const { return kind().is_es() ? kind().version >= 31 : kind().version >= 41; }
};

TEST_P(programs, store_uniform_values_of_each_type_and_read_them_back) {
  const GLuint program = covering_program(R"(
uniform vec3 offset;
uniform int count;
uniform uint flags;
uniform mat2x3 transform;
uniform float weights[3];
out vec4 result;
void main() {
  result = vec4(offset + transform * vec2(weights[2], float(count) + float(flags)), 1.0);
})");
  glUseProgram(program);
  const GLfloat offset[] = {0.5f, -1, 2};
  const GLfloat transform[] = {1, 2, 3, 4, 5, 6};
  const GLfloat weights[] = {0.25f, 0.5f, 0.75f};
  glUniform3fv(glGetUniformLocation(program, "offset"), 1, offset);
  glUniform1i(glGetUniformLocation(program, "count"), -7);
  glUniform1ui(glGetUniformLocation(program, "flags"), 0x80000001u);
  glUniformMatrix2x3fv(glGetUniformLocation(program, "transform"), 1, GL_FALSE, transform);
  glUniform1fv(glGetUniformLocation(program, "weights[1]"), 2, weights + 1);
  ASSERT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));

  GLfloat read_offset[3] = {}, read_transform[6] = {}, read_weight = 0;
  GLint read_count = 0;
  GLuint read_flags = 0;
  glGetUniformfv(program, glGetUniformLocation(program, "offset"), read_offset);
  glGetUniformiv(program, glGetUniformLocation(program, "count"), &read_count);
  glGetUniformuiv(program, glGetUniformLocation(program, "flags"), &read_flags);
  glGetUniformfv(program, glGetUniformLocation(program, "transform"), read_transform);
  glGetUniformfv(program, glGetUniformLocation(program, "weights[2]"), &read_weight);
  EXPECT_EQ(std::vector<GLfloat>(read_offset, read_offset + 3), std::vector<GLfloat>(offset, offset + 3));
  EXPECT_EQ(read_count, -7);
  EXPECT_EQ(read_flags, 0x80000001u);
  EXPECT_EQ(std::vector<GLfloat>(read_transform, read_transform + 6), std::vector<GLfloat>(transform, transform + 6));
  EXPECT_EQ(read_weight, 0.75f);

  // A setter of the wrong type, or of more than one value for a single uniform, is refused.
  glUniform1f(glGetUniformLocation(program, "count"), 1);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_OPERATION));
  glUniform3fv(glGetUniformLocation(program, "offset"), 2, offset);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_OPERATION));
  // Location -1 is silently ignored.
  glUniform1f(-1, 1);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// Cases fall through in the order of the text, a default between them included, which is taken only when no case of
// the whole switch matches.
TEST_P(programs, fall_through_a_switch_in_the_order_of_its_cases) {
  const GLuint program = covering_program(R"(
uniform int selector;
out vec4 result;
void main() {
  int sum = 0;
  switch (selector) {
    case 1: sum += 1;
    default: sum += 2;
    case 3: sum += 4; break;
    case 4: sum += 8;
  }
  result = vec4(float(sum) / 255.0, 0.0, 0.0, 1.0);
})");
  glUseProgram(program);
  const struct {
    GLint selector;
    GLubyte sum;
  } cases[] = {{0, 6}, {1, 7}, {2, 6}, {3, 4}, {4, 8}};
  for (const auto& row : cases) {
    glUniform1i(glGetUniformLocation(program, "selector"), row.selector);
    cover();
    EXPECT_EQ(centre(), (rgba8{row.sum, 0, 0, 255})) << "selector " << row.selector;
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

TEST_P(programs, describe_their_resources_through_the_program_interface_queries) {
  if (!has_program_interfaces()) GTEST_SKIP() << "program interface queries came with OpenGL 4.3 and OpenGL ES 3.1";
  const GLuint program = covering_program(R"(
uniform vec4 tint;
layout(std140) uniform Block { vec4 first; float second; };
layout(location = 2) out vec4 result;
void main() { result = tint + first * second; })");
  GLint count = 0;
  glGetProgramInterfaceiv(program, GL_UNIFORM_BLOCK, GL_ACTIVE_RESOURCES, &count);
  EXPECT_EQ(count, 1);
  const GLuint tint = glGetProgramResourceIndex(program, GL_UNIFORM, "tint");
  ASSERT_NE(tint, GL_INVALID_INDEX);
  const GLenum properties[] = {GL_TYPE, GL_ARRAY_SIZE, GL_BLOCK_INDEX, GL_REFERENCED_BY_FRAGMENT_SHADER};
  GLint values[4] = {};
  glGetProgramResourceiv(program, GL_UNIFORM, tint, 4, properties, 4, nullptr, values);
  EXPECT_EQ(values[0], GL_FLOAT_VEC4);
  EXPECT_EQ(values[1], 1);
  EXPECT_EQ(values[2], -1);
  EXPECT_EQ(values[3], 1);
  const GLuint second = glGetProgramResourceIndex(program, GL_UNIFORM, "second");
  const GLenum offset_property = GL_OFFSET;
  GLint offset = -1;
  glGetProgramResourceiv(program, GL_UNIFORM, second, 1, &offset_property, 1, nullptr, &offset);
  EXPECT_EQ(offset, 16);
  EXPECT_EQ(glGetProgramResourceLocation(program, GL_PROGRAM_OUTPUT, "result"), 2);
  char name[16] = {};
  GLsizei length = 0;
  glGetProgramResourceName(program, GL_UNIFORM, tint, sizeof name, &length, name);
  EXPECT_STREQ(name, "tint");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(glGetProgramResourceIndex(program, GL_UNIFORM, "absent"), GL_INVALID_INDEX);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

TEST_P(programs, combine_separable_stages_in_a_pipeline) {
  if (!has_pipelines()) GTEST_SKIP() << "program pipelines came with OpenGL 4.1 and OpenGL ES 3.1";
  const std::string head = kind().is_es() ? shader_header() : "#version 410 core\n";
  // Desktop separable programs redeclare the block of built-in outputs that they write; OpenGL ES 3.1 has no blocks.
  const std::string per_vertex = kind().is_es() ? "" : "out gl_PerVertex { vec4 gl_Position; };\n";
  const std::string vertex = head + per_vertex + R"(
void main() {
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
})";
  const std::string fragment = head + R"(
uniform vec4 colour;
out vec4 result;
void main() { result = colour; })";
  const char* vertex_text = vertex.c_str();
  const char* fragment_text = fragment.c_str();
  const GLuint vertex_program = glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &vertex_text);
  const GLuint fragment_program = glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &fragment_text);
  ASSERT_TRUE(is_linked(vertex_program)) << info_log(vertex_program);
  ASSERT_TRUE(is_linked(fragment_program)) << info_log(fragment_program);
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex_program);
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment_program);
  glProgramUniform4f(fragment_program, glGetUniformLocation(fragment_program, "colour"), 0, 1, 0, 1);
  glBindProgramPipeline(pipeline);
  glUseProgram(0);
  glValidateProgramPipeline(pipeline);
  GLint valid = 0;
  glGetProgramPipelineiv(pipeline, GL_VALIDATE_STATUS, &valid);
  EXPECT_EQ(valid, GL_TRUE);
  cover();
  EXPECT_EQ(centre(), (rgba8{0, 255, 0, 255}));
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glBindProgramPipeline(0);
  glDeleteProgramPipelines(1, &pipeline);
  glDeleteProgram(vertex_program);
  glDeleteProgram(fragment_program);
}

INSTANTIATE_ON_EACH_CONTEXT(programs);

}  // namespace
}  // namespace brelind
