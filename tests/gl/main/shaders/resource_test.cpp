#include <string>

#include "program_fixture.h"

namespace brelind {
namespace {

struct resources : program_test {
  GLuint make() {
    return link({{GL_VERTEX_SHADER, R"(#version 450
in vec4 position;
in vec2 offsets[3];
in mat3 basis;
uniform float arr[4];
void main() { gl_Position = position + vec4(offsets[2], 0, 0) * arr[3] + vec4(basis[1], 0) * arr[0]; }
)"},
                 {GL_FRAGMENT_SHADER, R"(#version 450
layout(std140, binding = 2) uniform Lights { vec4 first; float second; vec2 third; } lights;
uniform float x;
out vec4 colour;
void main() { colour = lights.first * lights.second * x + vec4(lights.third, 0, 0); }
)"}});
  }
  GLuint index_of(GLenum interface, const char* name) { return gl().GetProgramResourceIndex(program, interface, name); }

  GLuint program = make();
};

TEST_F(resources, array_names_resolve_to_elements) {
  const GLint base = gl().GetUniformLocation(program, "arr");
  ASSERT_GE(base, 0);
  const std::pair<const char*, GLint> cases[] = {
      {"arr[0]", base}, {"arr[3]", base + 3}, {"arr[4]", -1},       {"arr[01]", -1},
      {"arr[1x]", -1},  {"lights.first", -1}, {"Lights.first", -1}, {"nothing", -1},
  };
  for (const auto& [name, location] : cases) EXPECT_EQ(gl().GetUniformLocation(program, name), location) << name;

  EXPECT_EQ(index_of(GL_UNIFORM, "arr[2]"), GL_INVALID_INDEX);
  EXPECT_EQ(index_of(GL_UNIFORM, "arr[0]"), index_of(GL_UNIFORM, "arr"));
  EXPECT_NE(index_of(GL_UNIFORM, "arr"), GL_INVALID_INDEX);

  EXPECT_EQ(gl().GetAttribLocation(program, "offsets[2]"), gl().GetAttribLocation(program, "offsets") + 2);
  const GLint basis = gl().GetAttribLocation(program, "basis");
  EXPECT_GE(basis, 0);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(resources, names_are_cut_to_the_buffer_and_arrays_get_a_subscript) {
  const GLuint arr = index_of(GL_UNIFORM, "arr");
  const std::tuple<GLsizei, std::string, GLsizei> cases[] = {
      {5, "arr[", 4}, {4, "arr", 3}, {7, "arr[0]", 6}, {1, "", 0}};
  for (const auto& [size, expected, expected_length] : cases) {
    char name[16] = "garbage";
    GLsizei length = -1;
    gl().GetProgramResourceName(program, GL_UNIFORM, arr, size, &length, name);
    EXPECT_EQ(name, expected) << size;
    EXPECT_EQ(length, expected_length) << size;
  }
  const GLenum name_length = GL_NAME_LENGTH;
  GLint value = 0;
  gl().GetProgramResourceiv(program, GL_UNIFORM, arr, 1, &name_length, 1, nullptr, &value);
  EXPECT_EQ(value, 7);
  gl().GetProgramResourceiv(program, GL_UNIFORM, index_of(GL_UNIFORM, "x"), 1, &name_length, 1, nullptr, &value);
  EXPECT_EQ(value, 2);

  char name[32];
  GLint size = 0;
  GLenum type = 0;
  gl().GetActiveUniform(program, arr, sizeof name, nullptr, &size, &type, name);
  EXPECT_STREQ(name, "arr[0]");
  EXPECT_EQ(size, 4);
  EXPECT_EQ(type, GLenum(GL_FLOAT));
  for (GLuint i = 0;; ++i) {
    gl().GetActiveAttrib(program, i, sizeof name, nullptr, &size, &type, name);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR) << "no input named offsets";
    if (std::string(name) == "offsets") break;
  }
  EXPECT_EQ(size, 3) << "an input is listed without [0]";
}

TEST_F(resources, property_lists_follow_one_another_within_the_buffer) {
  const GLuint block = index_of(GL_UNIFORM_BLOCK, "Lights");
  ASSERT_NE(block, GL_INVALID_INDEX);
  const GLenum properties[] = {GL_ACTIVE_VARIABLES, GL_NAME_LENGTH, GL_BUFFER_BINDING};
  GLint values[8];
  std::fill(std::begin(values), std::end(values), -99);
  GLsizei length = 0;
  gl().GetProgramResourceiv(program, GL_UNIFORM_BLOCK, block, 3, properties, 8, &length, values);
  ASSERT_EQ(length, 5) << "three variables, then the name length and the binding";
  EXPECT_EQ(values[3], 7);
  EXPECT_EQ(values[4], 2);
  EXPECT_EQ(values[5], -99);
  for (int i = 0; i < 3; ++i) {
    const GLenum offset = GL_OFFSET;
    GLint member_offset = -1;
    gl().GetProgramResourceiv(program, GL_UNIFORM, GLuint(values[i]), 1, &offset, 1, nullptr, &member_offset);
    EXPECT_TRUE(member_offset == 0 || member_offset == 16 || member_offset == 24) << member_offset;
  }

  std::fill(std::begin(values), std::end(values), -99);
  gl().GetProgramResourceiv(program, GL_UNIFORM_BLOCK, block, 3, properties, 2, &length, values);
  EXPECT_EQ(length, 2) << "nothing is written past bufSize";
  EXPECT_EQ(values[2], -99);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  GLint data_size = 0;
  gl().GetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &data_size);
  EXPECT_EQ(data_size, 32);
  gl().GetActiveUniformBlockiv(program, block, GL_ATOMIC_COUNTER_BUFFER_BINDING, &data_size);
  EXPECT_EQ(data_size, 2);
}

TEST_F(resources, interface_queries_refuse_what_does_not_apply) {
  const auto error_of = [&](GLenum interface, GLenum pname) {
    GLint value = 0;
    gl().GetProgramInterfaceiv(program, interface, pname, &value);
    return context.take_error();
  };
  EXPECT_EQ(error_of(GL_ATOMIC_COUNTER_BUFFER, GL_MAX_NAME_LENGTH), GL_INVALID_OPERATION);
  EXPECT_EQ(error_of(GL_UNIFORM, GL_MAX_NUM_ACTIVE_VARIABLES), GL_INVALID_OPERATION);
  EXPECT_EQ(error_of(GL_UNIFORM, GL_RGBA), GL_INVALID_ENUM);
  EXPECT_EQ(error_of(GL_RGBA, GL_ACTIVE_RESOURCES), GL_INVALID_ENUM);
  GLint count = 0;
  gl().GetProgramInterfaceiv(program, GL_UNIFORM_BLOCK, GL_MAX_NUM_ACTIVE_VARIABLES, &count);
  EXPECT_EQ(count, 3);
  gl().GetProgramInterfaceiv(program, GL_UNIFORM, GL_MAX_NAME_LENGTH, &count);
  EXPECT_EQ(count, GLint(std::string("Lights.second").size() + 1));
}

TEST_F(resources, bindings_take_effect_at_the_next_link) {
  gl().BindAttribLocation(program, 3, "gl_Vertex");
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  gl().BindAttribLocation(program, 9, "position");
  EXPECT_NE(gl().GetAttribLocation(program, "position"), 9);
  gl().LinkProgram(program);
  EXPECT_EQ(gl().GetAttribLocation(program, "position"), 9);

  const GLuint block = index_of(GL_UNIFORM_BLOCK, "Lights");
  context.forget_changes();
  gl().UniformBlockBinding(program, block, 2);
  EXPECT_EQ(ctx.new_driver_state, 0u) << "the binding it has already";
  gl().UniformBlockBinding(program, block, 5);
  EXPECT_NE(ctx.new_driver_state, 0u);
  GLint binding = 0;
  gl().GetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 5);
  gl().UniformBlockBinding(program, 7, 1);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
}

}  // namespace
}  // namespace brelind
