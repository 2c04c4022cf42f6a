// Commands that change, link or bind the program in use while immediate mode holds vertices back: the held vertices
// are drawn first, with the program as it was, and the command then does its work.
#include <array>
#include <functional>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

constexpr int size = 8;

constexpr const char* vertex_shader =
    "#version 140\n"
    "#extension GL_ARB_compatibility : require\n"
    "void main() { gl_Position = gl_Vertex; }\n";
// The block adds nothing: both of its binding points hold zeros.
constexpr const char* fragment_shader =
    "#version 140\n"
    "uniform vec4 colour;\n"
    "uniform added { vec4 nothing; };\n"
    "out vec4 fragment;\n"
    "void main() { fragment = colour + nothing; }\n";

constexpr std::array<GLfloat, 4> held_colour = {0, 1, 0, 1};
constexpr rgba8 held_pixel = {0, 255, 0, 255};

// What a case does with the program in use, `program`, whose uniform `colour` is at the location given, while a
// triangle is held back.
struct program_change {
  const char* what;
  std::function<void(GLuint program, GLint colour)> change;
};

const program_change program_changes[] = {
    {"relinked", [](GLuint program, GLint) { glLinkProgram(program); }},
    {"its block bound elsewhere", [](GLuint program, GLint) { glUniformBlockBinding(program, 0, 1); }},
    {"bound again", [](GLuint program, GLint) { glUseProgram(program); }},
    {"a uniform set", [](GLuint, GLint colour) { glUniform4f(colour, 1, 0, 1, 1); }},
    {"a uniform set by name", [](GLuint program, GLint colour) { glProgramUniform4f(program, colour, 1, 0, 1, 1); }},
    {"its parameter set", [](GLuint program, GLint) { glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_FALSE); }},
};

using immediate_mode_programs = each_driver;

TEST_P(immediate_mode_programs, draw_what_they_hold_back_before_the_program_changes) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex_shader}, {GL_FRAGMENT_SHADER, fragment_shader}});
  const GLint colour = glGetUniformLocation(program, "colour");
  ASSERT_GE(colour, 0);
  const std::vector<GLfloat> zeros(4, 0);
  GLuint block = 0;
  glGenBuffers(1, &block);
  glBindBuffer(GL_UNIFORM_BUFFER, block);
  glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(zeros.size() * sizeof(GLfloat)), zeros.data(), GL_STATIC_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
  glBindBufferBase(GL_UNIFORM_BUFFER, 1, block);

  for (const program_change& c : program_changes) {
    SCOPED_TRACE(c.what);
    glUseProgram(program);
    glUniformBlockBinding(program, 0, 0);
    glUniform4fv(colour, 1, held_colour.data());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    glVertex2f(-1, -1);
    glVertex2f(3, -1);
    glVertex2f(-1, 3);
    glEnd();
    c.change(program, colour);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    rgba8 pixel{};
    glReadPixels(size / 2, size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    EXPECT_EQ(pixel, held_pixel);
  }
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteBuffers(1, &block);
}

INSTANTIATE_TEST_SUITE_P(drivers, immediate_mode_programs, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
