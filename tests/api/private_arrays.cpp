// Private arrays larger than a thread's stack can hold for a vector of invocations: a driver runs the shader right or
// refuses it at link with a message, never draws without it.
#include <string>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

constexpr char full_screen[] = R"(#version 330
void main() {
  gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, 0, 1);
})";

// Each pixel writes and reads its own part of the array, so lanes that share the code keep apart; two arrays, so
// that they must not overlap either.
std::string arrays_shader(int length) {
  const std::string size = std::to_string(length);
  return R"(#version 330
uniform int base;
out vec4 color;
void main() {
  float a[)" +
         size + R"(];
  int b[)" +
         size + R"(];
  int at = base + int(gl_FragCoord.x) * 7 + int(gl_FragCoord.y) * 131;
  for (int i = 0; i < 4; ++i) {
    a[at + i] = float(i + 1) * 0.25;
    b[at + i] = 10 * i;
  }
  color = vec4(a[at + 3], a[at + 1], float(b[at + 2] + b[at]) / 40.0, 1.0);
})";
}

using private_arrays = each_driver;

TEST_P(private_arrays, larger_than_the_stack_draw_right_or_fail_the_link) {
  constexpr int size = 8;
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  // 500,000 floats and as many integers take 4 MB for each invocation.
  const std::string fragment = arrays_shader(500000);
  const GLuint program = glCreateProgram();
  for (const shader_source source : {shader_source{GL_VERTEX_SHADER, full_screen}, {GL_FRAGMENT_SHADER, fragment}})
    glAttachShader(program, compile_shader(source));
  glLinkProgram(program);
  if (!is_linked(program)) {
    EXPECT_NE(GetParam(), "lanepipe") << info_log(program);
    EXPECT_NE(info_log(program), "");
    return;
  }
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "base"), 300000);
  GLuint vertex_array = 0;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  rgba8 pixels[size * size] = {};
  glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (const rgba8& pixel : pixels) EXPECT_EQ(pixel, (rgba8{255, 128, 128, 255}));
}

INSTANTIATE_TEST_SUITE_P(drivers, private_arrays, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
