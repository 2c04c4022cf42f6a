/*
 * Draws a single pixel whose colour is the sum of a uniform record's members, a plain uniform and
 * a texel, and compares it with the sum worked out by hand. The values are set through the
 * locations of the members' names, so a member stored at one place and read at another shows up as
 * a wrong channel.
 */
#include <gtest/gtest.h>

#include <array>

#include "driver_context.h"

namespace brelind {
namespace {

// Members of uniform records reach the shader at the places of their own values, beside a record of samplers alone,
// which holds no values, and a plain uniform after both.
class uniform_records : public testing::TestWithParam<driver_kind> {
 protected:
  // One pixel is enough, and it is the one at index 0 of read_colors().
  uniform_records() : context(GetParam()) { context.bind_framebuffer(1, 1); }

  driver_context context;
};

TEST_P(uniform_records, members_read_their_own_values) {
  // The vertex shader makes the corners from gl_VertexID: 0, 1 and 2 give (-1, -1), (3, -1) and
  // (-1, 3), a triangle that covers the whole viewport.
  const GLuint program = link_program(
      "#version 130\nvoid main() { gl_Position = vec4(vec2(gl_VertexID % 2, gl_VertexID / 2) * 4.0 - 1.0, 0.0, 1.0); "
      "}\n",
      "#version 130\n"
      "struct textures { sampler2D t; };\n"
      "struct record { float f; vec4 v; float g[2]; };\n"
      "uniform textures only;\n"
      "uniform record s;\n"
      "uniform vec4 after;\n"
      "out vec4 color;\n"
      "void main() { color = s.v * s.f + vec4(s.g[0], s.g[1], 0.0, 0.0) + after + texture(only.t, vec2(0.5)); }\n");
  gl().UseProgram(program);
  gl().Uniform1f(gl().GetUniformLocation(program, "s.f"), 0.5f);
  gl().Uniform4f(gl().GetUniformLocation(program, "s.v"), 0.4f, 0.2f, 0, 0);
  const GLfloat g[2] = {0.2f, 0.1f};
  // The array's name gives the location of its first element, and the count of 2 fills both.
  gl().Uniform1fv(gl().GetUniformLocation(program, "s.g"), 2, g);
  gl().Uniform4f(gl().GetUniformLocation(program, "after"), 0, 0, 0.6f, 1);
  gl().Uniform1i(gl().GetUniformLocation(program, "only.t"), 0);
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // Blue is 51 / 255 = 0.2.
  const uint8_t texel[4] = {0, 0, 51, 0};
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  // (0.2 + 0.2, 0.1 + 0.1, 0.6 + 0.2, 1)
  const std::array<uint8_t, 4> pixel = context.read_colors()[0];
  // The sum times 255: 0.4 gives 102, 0.2 gives 51 and 0.8 gives 204. A difference of 1 is allowed
  // for rounding.
  const std::array<int, 4> expected = {102, 51, 204, 255};
  for (unsigned i = 0; i < pixel.size(); ++i) EXPECT_NEAR(pixel[i], expected[i], 1) << i;
}

INSTANTIATE_TEST_SUITE_P(drivers, uniform_records, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
